/*
 * Turns a violation found by the checks into a log line or a server command. Reporting and
 * punishing both start at a connection gate, which on a bad connection takes warnings back and
 * ends the verdict there. A report that passes only writes the log. A punishment writes its
 * optional log line first, then clears the counters that line shows, and last fills the user id
 * into the configured command and hands it to the engine. The text is built in static buffers
 * shared between calls, so two verdicts must not run at the same time.
 */
#include "detect/verdicts.h"

#include <cstdio>
#include <cstring>

#include "config/settings.h"
#include "host/host_state.h"
#include "log/log.h"

namespace {

constexpr char kPlaceholder[] = "[userid]";
// sizeof counts the terminating null, so this is 9 - 1 = 8, the characters that really stand in a
// template.
constexpr size_t kPlaceholderLength = sizeof(kPlaceholder) - 1;
constexpr double kHoldOffSeconds = 20.0;

// Static so that a punishment allocates nothing; nothing in them outlives the call.
char commandBuffer[256];
// Used twice in one punishment: first for the "#id" text, then for the finished command line.
char lineBuffer[1024];
// The player's name as the report and ban lines show it: a log message holds no more.
char nameBuffer[kMessageLimit + 1];

struct KindText {
    const char *prefix;
    const char *waitLabel;
};
// Indexed directly by ViolationKind, so the rows must stay in the order Step, Displacement,
// NameChange, and a new kind needs a row here.
constexpr KindText kKindTexts[] = {
    {"SH", "WaitStep"},
    {"SH New", "WaitStep"},
    {"NS", "WaitName"},
};

int32_t WarningsOf(const PlayerRecord *record, ViolationKind kind) {
    switch (kind) {
    case Step:
        return record->stepWarnings;
    case Displacement:
        return record->displacementWarnings;
    case NameChange:
        break;
    }
    return record->nameWarnings;
}

// For Displacement this is the anchor time, which the log line shows under the same "WaitStep"
// label as a step hold-off.
float WaitOf(const PlayerRecord *record, ViolationKind kind) {
    switch (kind) {
    case Step:
        return record->stepWaitUntil;
    case Displacement:
        return record->anchorUntil;
    case NameChange:
        break;
    }
    return record->nameWaitUntil;
}

const char *TemplateOf(ViolationKind kind) {
    switch (kind) {
    case Step:
        return settings.pcw_ban;
    case Displacement:
        return settings.pcw_new_ban;
    case NameChange:
        break;
    }
    return settings.ns_ban;
}

// What both routines ask first; false ends the verdict (not in the game, or forgiven).
bool PassesConnectionGate(PlayerRecord *record, int *ping, int *loss) {
    if (!record->inGame)
        return false;
    *ping = 0;
    *loss = 0;
    // Both values are zeroed beforehand, so the gate compares defined numbers even if the engine
    // writes nothing.
    engineFuncs.pfnGetPlayerStats(record->edict, ping, loss);
    if (!IsBadConnection(*ping, *loss))
        return true;
    // A bad connection takes one warning off each movement counter, never below zero: 3 and 0
    // become 2 and 0. This happens for a NameChange verdict too, while nameWarnings stays as it
    // is.
    if (record->stepWarnings > 0)
        --record->stepWarnings;
    if (record->displacementWarnings > 0)
        --record->displacementWarnings;
    return false;
}

double TimeInGame(const PlayerRecord *record) {
    const float inGame = engineGlobals->time - record->joinTime;
    return static_cast<double>(inGame);
}

// Replaces in place, left to right; the search resumes behind the inserted text.
void ReplacePlaceholders(char *buffer, size_t size, const char *userIdText) {
    // The buffer must be terminated and size at least 1, because size - 1 would otherwise wrap to
    // a huge limit.
    const size_t textLength = strlen(userIdText);
    const size_t limit = size - 1;
    char *from = buffer;
    for (;;) {
        char *found = strstr(from, kPlaceholder);
        if (found == nullptr)
            return;
        const size_t head = static_cast<size_t>(found - buffer);
        const char *tail = found + kPlaceholderLength;
        const size_t tailLength = strlen(tail);
        // Space from the placeholder to the last usable byte. With size 16, "kick [userid] x" and
        // "#12", head is 5 and room 10, so 3 characters are copied and the tail of 2 is kept,
        // giving "kick #12 x". Inserted text has priority over the tail when both do not fit.
        const size_t room = limit - head;
        const size_t copied = textLength < room ? textLength : room;
        const size_t kept = tailLength < room - copied ? tailLength : room - copied;
        // The tail moves first, since an id longer than eight characters would overwrite it.
        // Source and target can overlap, which memcpy does not allow.
        memmove(found + copied, tail, kept);
        found[copied + kept] = '\0';
        memcpy(found, userIdText, copied);
        // Searching again from the start would loop forever if the inserted text held the
        // placeholder itself.
        from = found + copied;
    }
}

} // namespace

// The limits themselves still pass: a ping equal to either bound, or a loss equal to the maximum,
// is a good connection.
bool IsBadConnection(int32_t ping, int32_t loss) {
    return ping < gateSettings.gate_min_ping || ping > kGateHighestPing || loss > gateSettings.gate_max_loss;
}

float HoldOffUntil(float now) { return static_cast<float>(static_cast<double>(now) + kHoldOffSeconds); }

// Two calls within one log statement would print the same name twice, as both results point to
// nameBuffer.
const char *PrintableNameOf(const PlayerRecord *record) {
    CopyPlayerText(nameBuffer, sizeof nameBuffer, NetnameOf(record->edict));
    return nameBuffer;
}

const char *NetnameOf(const edict_t *edict) {
    // string_t is an offset from the string base; the sum wraps like the engine's own.
    const uintptr_t text = reinterpret_cast<uintptr_t>(engineGlobals->pStringBase) + edict->v.netname;
    return reinterpret_cast<const char *>(text);
}

void SubstituteUserId(char *buffer, size_t size, const char *commandTemplate, const char *userIdText) {
    if (size == 0)
        return;
    // The template goes in as an argument, not as the format, so a percent sign in it stays plain
    // text.
    snprintf(buffer, size, "%s", commandTemplate);
    ReplacePlaceholders(buffer, size, userIdText);
}

void ReportViolation(PlayerRecord *record, ViolationKind kind) {
    int ping;
    int loss;
    if (PassesConnectionGate(record, &ping, &loss)) {
        LogWrite(2, false, "%s [Debug]: Name[%s] | Warn[%d] | %s[%0.1f] | Ping[%d] | Loss[%d] | Time[%0.2f]",
                 kKindTexts[kind].prefix, PrintableNameOf(record), WarningsOf(record, kind), kKindTexts[kind].waitLabel,
                 static_cast<double>(WaitOf(record, kind)), ping, loss, TimeInGame(record));
    }
}

void PunishViolation(PlayerRecord *record, ViolationKind kind) {
    int ping;
    int loss;
    if (PassesConnectionGate(record, &ping, &loss)) {
        // Logged before the reset below, so that the line shows the warnings and wait time that
        // led to the punishment.
        if (settings.pcw_debug != 0) {
            LogWrite(1, false, "%s [BAN]: Name[%s] | Warn[%d] | %s[%0.1f] | Ping[%d] | Loss[%d] | Time[%0.2f]",
                     kKindTexts[kind].prefix, PrintableNameOf(record), WarningsOf(record, kind),
                     kKindTexts[kind].waitLabel, static_cast<double>(WaitOf(record, kind)), ping, loss,
                     TimeInGame(record));
        }
        if (kind == NameChange) {
            record->nameWarnings = 0;
            record->nameWaitUntil = 0.0f;
        } else {
            // Step and Displacement share one reset: a punishment for either clears the warnings
            // and times of both, but leaves the name counters alone.
            record->anchorUntil = 0.0f;
            record->displacementWarnings = 0;
            record->stepWaitUntil = 0.0f;
            record->stepWarnings = 0;
        }
        RunPunishCommand(record, TemplateOf(kind));
    }
}

// Applies no gate and changes no counter, so the caller decides whether the punishment is due. For
// user id 7, "kick [userid]" becomes "kick #7" and a line feed.
void RunPunishCommand(PlayerRecord *record, const char *commandTemplate) {
    snprintf(commandBuffer, sizeof commandBuffer, "%s", commandTemplate);
    const int userId = engineFuncs.pfnGetPlayerUserId(record->edict);
    snprintf(lineBuffer, sizeof lineBuffer, "#%u", static_cast<unsigned>(userId));
    ReplacePlaceholders(commandBuffer, sizeof commandBuffer, lineBuffer);
    // The id text in lineBuffer is already copied into the command, so the buffer can be reused.
    // At most 255 characters plus the line feed fit easily.
    snprintf(lineBuffer, sizeof lineBuffer, "%s\n", commandBuffer);
    engineFuncs.pfnServerCommand(lineBuffer);
}
