#include "detect_fake_host.h"

#include "detect/clock_trace.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

// The engine's callbacks are plain function pointers without a context argument, so the stubs
// reach their state through this one global.
FakeHost fakeHost;

namespace {

// One folder per process: ctest runs test cases side by side.
const std::string kLogDirectory = "detect_logs_" + std::to_string(std::random_device{}());
const std::string kLogFile = kLogDirectory + "/detect.log";
constexpr size_t kLogPrefixLength = 25; // "L 12/25/2015 - 13:05:09: "

void FakeGetPlayerStats(const edict_t *, int *ping, int *loss) {
    *ping = fakeHost.ping;
    *loss = fakeHost.loss;
}

int FakeGetPlayerUserId(edict_t *) { return fakeHost.userId; }

void FakeServerCommand(const char *command) { fakeHost.commands.emplace_back(command); }

void FakeServerPrint(const char *text) { fakeHost.console.emplace_back(text); }

char *FakeInfoKeyValue(char *, const char *key) {
    if (fakeHost.infoAnswersNull)
        return nullptr;
    // Static because the pointer is used after the return, and writable because the signature
    // hands out char *.
    static char empty[1];
    return strcmp(key, "name") == 0 ? fakeHost.infoName.data() : empty;
}

void FakeSetClientKeyValue(int clientIndex, char *, const char *key, const char *value) {
    fakeHost.keyChanges.push_back({clientIndex, key, value});
}

cvar_t *FakeCVarGetPointer(const char *name) {
    return strcmp(name, "clockwindow") == 0 ? &fakeHost.clockWindow : nullptr;
}

} // namespace

float SumF(float a, float b) {
    // Storing to a volatile float drops the extra precision that some targets keep in registers.
    volatile float sum = a + b;
    return sum;
}

void UseDefaultSettings() {
    ResetPunishTemplates();
    settings.debug = 2;
    settings.pcw_enable = 1;
    settings.pcw_warn = 4;
    settings.pcw_debug = 1;
    settings.pcw_update = 0.003f;
    settings.pcw_reset = 5.0f;
    settings.pcw_new_enable = 1;
    settings.pcw_new_value = 240;
    settings.pcw_new_warn = 8;
    settings.pcw_new_debug = 1;
    settings.pcw_new_wait = 0.5f;
    settings.pcw_new_reset = 90.0f;
    settings.ns_enable = 1;
    settings.ns_debug = 1;
    settings.ns_type = 0;
    settings.ns_warn = 5;
    settings.ns_wait = 10.0f;
    clockSettings.clock_enable = 0;
    clockSettings.clock_budget = 250;
    clockSettings.clock_warn = 4;
    clockSettings.clock_decay = 10.0f;
    clockSettings.clock_debug = 1;
}

void DetectTest::SetUp() {
    savedFuncs = engineFuncs;
    savedGlobals = engineGlobals;
    savedMeta = metaGlobals;
    savedPreHookTable = preHookTable;
    savedSettings = settings;
    savedClockSettings = clockSettings;
    savedGateSettings = gateSettings;
    gateSettings = kDefaultGateSettings;
    savedIdentity = serverIdentity;
    savedLogTarget = logTarget;
    savedClientMax = clientMax;

    memset(&fakeHost.globals, 0, sizeof fakeHost.globals);
    memset(&fakeHost.meta, 0, sizeof fakeHost.meta);
    memset(fakeHost.edicts, 0, sizeof fakeHost.edicts);
    memset(fakeHost.strings, 0, sizeof fakeHost.strings);
    memset(&fakeHost.move, 0, sizeof fakeHost.move);
    memset(&fakeHost.preHooks, 0, sizeof fakeHost.preHooks);
    fakeHost.stringsUsed = 1;
    fakeHost.ping = 30;
    fakeHost.loss = 0;
    fakeHost.userId = 12;
    fakeHost.infoAnswersNull = false;
    fakeHost.infoName.clear();
    fakeHost.commands.clear();
    fakeHost.console.clear();
    fakeHost.keyChanges.clear();
    fakeHost.globals.pStringBase = fakeHost.strings;
    fakeHost.globals.maxClients = kMaxClients;

    memset(&engineFuncs, 0, sizeof engineFuncs);
    engineFuncs.pfnGetPlayerStats = FakeGetPlayerStats;
    engineFuncs.pfnGetPlayerUserId = FakeGetPlayerUserId;
    engineFuncs.pfnServerCommand = FakeServerCommand;
    engineFuncs.pfnServerPrint = FakeServerPrint;
    engineFuncs.pfnInfoKeyValue = FakeInfoKeyValue;
    engineFuncs.pfnSetClientKeyValue = FakeSetClientKeyValue;
    static char clockWindowName[] = "clockwindow";
    static char clockWindowText[] = "0.5";
    fakeHost.clockWindow = cvar_t{clockWindowName, clockWindowText, 0, 0.5f, nullptr};
    engineFuncs.pfnCVarGetPointer = FakeCVarGetPointer;
    engineGlobals = &fakeHost.globals;
    metaGlobals = &fakeHost.meta;
    FillPreHookTable(&fakeHost.preHooks); // the real hooks, as Metamod calls them
    serverIdentity.worldEdict = &fakeHost.edicts[0];
    snprintf(serverIdentity.gameDirectory, sizeof serverIdentity.gameDirectory, "%s", "zz");

    UseDefaultSettings();
    snprintf(logTarget.logDirectory, sizeof logTarget.logDirectory, "%s", kLogDirectory.c_str());
    snprintf(logTarget.logFilePath, sizeof logTarget.logFilePath, "%s", kLogFile.c_str());
    std::remove(kLogFile.c_str());
    RemoveTraceFiles();

    for (int slot = 1; slot <= kMaxClients; ++slot)
        fakeHost.edicts[slot].v.health = 100.0f;
    SetUpPlayerTable(fakeHost.edicts, kMaxClients);
}

void DetectTest::TearDown() {
    // Runs while the fake engine is still in place, before the saved globals return.
    ResetPlayerRecords();
    engineFuncs = savedFuncs;
    engineGlobals = savedGlobals;
    metaGlobals = savedMeta;
    preHookTable = savedPreHookTable;
    settings = savedSettings;
    clockSettings = savedClockSettings;
    gateSettings = savedGateSettings;
    serverIdentity = savedIdentity;
    logTarget = savedLogTarget;
    clientMax = savedClientMax;
}

// The clock shows joinTime only while the record starts, then returns to its earlier value, so the
// test's own time is not disturbed.
PlayerRecord *DetectTest::EnterGame(int slot, const char *name, float joinTime) {
    PlayerRecord *record = RecordForPlayerIndex(slot);
    SetName(slot, name);
    const float now = fakeHost.globals.time;
    SetTime(joinTime);
    MarkConnected(record);
    StartPlayerRecord(record);
    SetTime(now);
    return record;
}

void DetectTest::SetName(int slot, const char *name) {
    const size_t length = strlen(name) + 1;
    // A failure returns before the copy could run past the buffer. Names are only appended: each
    // further "Jumper" takes 7 bytes, terminator included.
    ASSERT_LE(fakeHost.stringsUsed + length, sizeof fakeHost.strings);
    memcpy(fakeHost.strings + fakeHost.stringsUsed, name, length);
    // Slots count from 0, but edict 0 is the world, so slot 2 is edict 3.
    fakeHost.edicts[slot + 1].v.netname = static_cast<string_t>(fakeHost.stringsUsed);
    fakeHost.stringsUsed += length;
}

void DetectTest::ClearLog() const { std::remove(kLogFile.c_str()); }

void DetectTest::RemoveTraceFiles() const {
    CloseClockTraces();
    std::error_code ignored;
    std::filesystem::remove_all(kLogDirectory + "/traces", ignored);
}

// A log file that does not exist reads as no lines, so tests can check that nothing was written.
std::vector<std::string> DetectTest::LogLines() const {
    std::vector<std::string> lines;
    std::ifstream file(kLogFile);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Lines without the prefix stay whole; the length check keeps substr within the string.
        lines.push_back(line.size() >= kLogPrefixLength && line.compare(0, 2, "L ") == 0 ? line.substr(kLogPrefixLength)
                                                                                         : line);
    }
    return lines;
}
