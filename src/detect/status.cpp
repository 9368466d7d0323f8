// pcw_status (detect/status.h).
#include "detect/status.h"

#include <cstdio>

#include "detect/clock_window.h"
#include "detect/verdicts.h"
#include "host/host_state.h"
#include "log/log.h"

namespace {

constexpr int kStatusNameWidth = 31; // characters; the engine keeps names of 31 bytes

} // namespace

HOST_CALL void HandleStatusCommand() {
    ConsolePrint("\n%4s %6s  %-31s %4s %4s %3s %6s %3s %3s %6s %6s", "slot", "userid", "name", "ping", "loss", "SH",
                 "SH New", "NS", "CL", "ratio", "ahead");
    const int32_t slots = ActiveSlots();
    for (int32_t slot = 0; slot < slots; ++slot) {
        PlayerRecord *record = &playerTable.records[slot];
        if (!record->inGame || record->edict == nullptr)
            continue;
        int ping = 0;
        int loss = 0;
        engineFuncs.pfnGetPlayerStats(record->edict, &ping, &loss);
        // Padded by characters, not bytes, so that a UTF-8 name keeps the columns in line.
        char name[kStatusNameWidth + 1];
        const size_t characters = CopyPlayerCharacters(name, sizeof(name), NetnameOf(record->edict));
        const int padding = kStatusNameWidth - static_cast<int>(characters);
        const ClockView view = ViewClock(record);
        char ratio[16] = "-";
        char ahead[16] = "-";
        if (view.known) {
            snprintf(ratio, sizeof(ratio), "%.2f", static_cast<double>(view.ratio));
            snprintf(ahead, sizeof(ahead), "%d", view.peakAhead);
        }
        // A '*' after the ping: the connection gate forgives this player at every verdict.
        char pingText[16];
        snprintf(pingText, sizeof(pingText), IsBadConnection(ping, loss) ? "%3d*" : "%4d", ping);
        ConsolePrint("%4d %6d  %s%*s %4s %4d %3d %6d %3d %3d %6s %6s", record->entityIndex,
                     engineFuncs.pfnGetPlayerUserId(record->edict), name, padding, "", pingText, loss,
                     record->stepWarnings, record->displacementWarnings, record->nameWarnings,
                     record->clock.warnings.count, ratio, ahead);
    }
}

void RegisterStatusCommand() { engineFuncs.pfnAddServerCommand("pcw_status", HandleStatusCommand); }
