// A fake engine and Metamod for the detection tests: players, names, game time, ping and
// loss, and everything the plugin hands back (commands, console lines, key changes, log lines).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings.h"
#include "detect/checks.h"
#include "detect/interception.h"
#include "detect/verdicts.h"
#include "log/log.h"
#include "players/player_table.h"
#include "plugin/plugin.h"

struct KeyChange {
    int clientIndex;
    std::string key;
    std::string value;
};

struct FakeHost {
    globalvars_t globals;
    meta_globals_t meta;
    edict_t edicts[kMaxClients + 1]; // 0 is the world
    char strings[4096];              // the string base; offset 0 holds ""
    size_t stringsUsed;
    playermove_t move;
    DLL_FUNCTIONS preHooks;

    int ping;
    int loss;
    int userId;
    bool infoAnswersNull;
    std::string infoName; // what pfnInfoKeyValue answers for "name"
    cvar_t clockWindow;   // the engine's clockwindow, for pfnCVarGetPointer

    std::vector<std::string> commands;
    std::vector<std::string> console;
    std::vector<KeyChange> keyChanges;
};
extern FakeHost fakeHost;

// Float sums rounded to float, whatever precision the test code itself computes in.
float SumF(float a, float b);

class DetectTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The record of client slot `slot`, connected and in the game since `joinTime`.
    PlayerRecord *EnterGame(int slot, const char *name, float joinTime);
    void SetName(int slot, const char *name);
    void SetTime(float now) { fakeHost.globals.time = now; }
    // The messages of the log file, without the "L <timestamp>: " prefix.
    std::vector<std::string> LogLines() const;
    // Empties the log file, as if the plugin had written nothing yet.
    void ClearLog() const;
    // Closes the clock check's trace files and removes them, so that the folder's bounds and the
    // names taken within one second are as far away as on a fresh server.
    void RemoveTraceFiles() const;

  private:
    enginefuncs_t savedFuncs;
    globalvars_t *savedGlobals;
    meta_globals_t *savedMeta;
    DLL_FUNCTIONS *savedPreHookTable;
    Settings savedSettings;
    ClockSettings savedClockSettings;
    GateSettings savedGateSettings;
    ServerIdentity savedIdentity;
    LogTarget savedLogTarget;
    int32_t savedClientMax;
};

// Default settings as at load, with the log on for every level (the clock check off).
void UseDefaultSettings();

// A page of code that the process can run but cannot make writable (a read-only view
// of a shared mapping), and a writable view of the same bytes to change it from outside.
struct LockedCode {
    void *code;
    uint8_t *alias;
};
// False when the system offers no such page here (the test is then skipped).
bool MakeLockedCode(LockedCode *locked);

// `count` readable bytes that end where an unreadable page begins; null when the system offers
// no such page.
uint8_t *BytesBeforeAnUnreadablePage(size_t count);

// Two pages of code as a module maps them, readable and executable but not writable; null when
// the system offers no such pages.
uint8_t *MakeCodePages();
