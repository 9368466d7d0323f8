/*
 * Plays the engine and Metamod inside the fuzzing process. Start points the plugin's function
 * tables at the callbacks below; the plugin's calls then land here, where its output is checked
 * and recorded and its questions about the command line are answered. A broken rule ends in Fail,
 * which aborts the process. The state is static and outlives a single input, so a target calls
 * Start first, then ResetSettings, and clears the recorded lines it is about to examine.
 */
#include "fake_host.h"

#include "config/settings.h"
#include "plugin/plugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace fuzzhost {

std::vector<std::string> consoleLines;
std::vector<std::string> serverCommands;

namespace {

constexpr size_t kConsoleLineLimit = 1047; // what the plugin's console buffer holds

Settings loadSettings;
bool started = false;
std::string scratchFolder;

// Owns the blocks made by HoldText; commandArguments borrows pointers from here and must not free
// them.
std::vector<char *> heldTexts;
std::vector<char *> commandArguments;
bool argvNullPastEnd = false;

struct IntegerRange {
    const char *name;
    const int32_t *value;
    int32_t min;
    int32_t max;
};

struct FloatRange {
    const char *name;
    const float *value;
    float min;
    float max;
    float loadValue; // a value outside the range that the setting may keep until it is applied
};

// The rows point into the global settings, so each check reads the current values. A setting
// without a row here goes unchecked by CheckSettings.
const IntegerRange kIntegerRanges[] = {
    {"debug", &settings.debug, 0, 3},
    {"pcw_enable", &settings.pcw_enable, 0, 1},
    {"pcw_warn", &settings.pcw_warn, 1, 100},
    {"pcw_debug", &settings.pcw_debug, 0, 1},
    {"pcw_new_enable", &settings.pcw_new_enable, 0, 1},
    {"pcw_new_value", &settings.pcw_new_value, 90, 1000},
    {"pcw_new_warn", &settings.pcw_new_warn, 1, 100},
    {"pcw_new_debug", &settings.pcw_new_debug, 0, 1},
    {"ns_enable", &settings.ns_enable, 0, 1},
    {"ns_type", &settings.ns_type, 0, 1},
    {"ns_warn", &settings.ns_warn, 2, 100},
    {"ns_debug", &settings.ns_debug, 0, 1},
};

const FloatRange kFloatRanges[] = {
    {"pcw_update", &settings.pcw_update, 0.001f, 0.04f, 0.003f},
    {"pcw_reset", &settings.pcw_reset, 1.0f, 100.0f, 5.0f},
    {"pcw_new_wait", &settings.pcw_new_wait, 1.0f, 100.0f, 0.5f},
    {"pcw_new_reset", &settings.pcw_new_reset, 1.0f, 1000.0f, 90.0f},
    {"ns_wait", &settings.ns_wait, 1.0f, 100.0f, 10.0f},
};

void ServerPrint(const char *text) {
    if (text == nullptr)
        Fail("pfnServerPrint got null");
    // Looking one byte past the limit is enough to tell: 1047 characters pass, while a longer text
    // stops the scan at 1048 and fails.
    const size_t length = strnlen(text, kConsoleLineLimit + 1);
    if (length > kConsoleLineLimit)
        Fail("console line longer than the console buffer");
    // The empty case is tested first because length - 1 would wrap around for a length of 0.
    if (length == 0 || text[length - 1] != '\n')
        Fail("console line without its line feed", text);
    consoleLines.emplace_back(text, length);
}

void ServerCommand(const char *command) {
    if (command == nullptr)
        Fail("pfnServerCommand got null");
    const std::string text(command);
    // The engine refuses a command that does not end in a line feed or ';'.
    if (text.empty() || (text.back() != '\n' && text.back() != ';'))
        Fail("server command the engine would refuse", text);
    serverCommands.push_back(text);
}

int CmdArgc() { return static_cast<int>(commandArguments.size()); }

// A negative index gets the same answer as one past the end.
const char *CmdArgv(int index) {
    if (index >= 0 && static_cast<size_t>(index) < commandArguments.size())
        return commandArguments[static_cast<size_t>(index)];
    return argvNullPastEnd ? nullptr : "";
}

void LogError(plid_t, const char *, ...) {}

const char *GetPluginPath(plid_t) { return "/nonexistent/addons/pacewarden/pacewarden_i386.so"; }

const char *GetGameInfo(plid_t, ginfo_t) { return "cstrike"; }

globalvars_t globals;
meta_globals_t metaGlobalsRecord;
mutil_funcs_t metaUtilities;

} // namespace

void Fail(const char *what, const std::string &detail) {
    fprintf(stderr, "fuzz finding: %s", what);
    if (!detail.empty()) {
        fprintf(stderr, ": \"");
        // Bytes outside printable ASCII, quotes and backslashes come out in hex, so a line feed
        // shows as \x0a. The unsigned type keeps 0x80 from being sign-extended to ffffff80.
        for (unsigned char c : detail)
            fprintf(stderr, (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? "%c" : "\\x%02x", c);
        fprintf(stderr, "\"");
    }
    fprintf(stderr, "\n");
    // abort raises a signal that libFuzzer reports as a crash, saving the input.
    abort();
}

void Start() {
    // A second pass would take settings changed by an earlier input for the load values.
    if (started)
        return;
    started = true;
    // Nothing has been applied yet: the numbers are the load values; the templates are
    // what every start-up sets.
    ResetPunishTemplates();
    // Taken after the templates are set, so that ResetSettings brings them back too.
    loadSettings = settings;

    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/pcw-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        Fail("cannot make a scratch folder");
    scratchFolder = folder;

    engineFuncs.pfnServerPrint = ServerPrint;
    engineFuncs.pfnServerCommand = ServerCommand;
    engineFuncs.pfnCmd_Argc = CmdArgc;
    engineFuncs.pfnCmd_Argv = CmdArgv;
    engineGlobals = &globals;
    metaGlobals = &metaGlobalsRecord;
    metaUtilities.pfnLogError = LogError;
    metaUtilities.pfnGetPluginPath = GetPluginPath;
    metaUtilities.pfnGetGameInfo = GetGameInfo;
    metaUtil = &metaUtilities;
}

void ResetSettings() { settings = loadSettings; }

void CheckSettings() {
    for (const IntegerRange &range : kIntegerRanges)
        if (*range.value < range.min || *range.value > range.max)
            Fail("integer setting outside its range", range.name);
    for (const FloatRange &range : kFloatRanges) {
        const float value = *range.value;
        // NaN needs its own test: its comparisons with min and max are both false, so it would
        // pass as in range. The load value must match exactly: for pcw_new_wait 0.5 passes, 0.7
        // fails.
        if (std::isnan(value) || ((value < range.min || value > range.max) && value != range.loadValue))
            Fail("float setting outside its range", range.name);
    }
    // strnlen returns kTemplateSize when it finds no terminator, so the longest valid text is one
    // byte shorter.
    for (const char *text : {settings.pcw_ban, settings.pcw_new_ban, settings.ns_ban})
        if (strnlen(text, kTemplateSize) >= kTemplateSize)
            Fail("template without its terminator");
}

uint32_t BitsOf(float value) {
    uint32_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Compares field by field, so padding and leftover bytes after a template's terminator don't
// count. Both sides need terminated templates, and a new setting must be added here to be noticed.
bool SameSettings(const Settings &a, const Settings &b) {
    const auto sameBits = [](float x, float y) { return BitsOf(x) == BitsOf(y); };
    return strcmp(a.pcw_ban, b.pcw_ban) == 0 && strcmp(a.pcw_new_ban, b.pcw_new_ban) == 0 &&
           strcmp(a.ns_ban, b.ns_ban) == 0 && a.debug == b.debug && a.pcw_enable == b.pcw_enable &&
           a.pcw_warn == b.pcw_warn && a.pcw_debug == b.pcw_debug && sameBits(a.pcw_update, b.pcw_update) &&
           sameBits(a.pcw_reset, b.pcw_reset) && a.pcw_new_enable == b.pcw_new_enable &&
           a.pcw_new_value == b.pcw_new_value && a.pcw_new_warn == b.pcw_new_warn &&
           a.pcw_new_debug == b.pcw_new_debug && sameBits(a.pcw_new_wait, b.pcw_new_wait) &&
           sameBits(a.pcw_new_reset, b.pcw_new_reset) && a.ns_enable == b.ns_enable && a.ns_debug == b.ns_debug &&
           a.ns_type == b.ns_type && a.ns_warn == b.ns_warn && sameBits(a.ns_wait, b.ns_wait);
}

const std::string &ScratchFolder() { return scratchFolder; }

void SetCommandLine(const std::vector<std::string> &arguments, bool nullPastEnd) {
    // Drops the pointers but frees nothing; earlier texts stay valid until ReleaseTexts.
    commandArguments.clear();
    for (const std::string &argument : arguments)
        commandArguments.push_back(HoldText(argument));
    argvNullPastEnd = nullPastEnd;
}

char *HoldText(const std::string &text) {
    // A std::string's own buffer may have spare capacity that would hide an overrun. The extra
    // byte is the terminator.
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    memcpy(copy, text.c_str(), text.size() + 1);
    heldTexts.push_back(copy);
    return copy;
}

void ReleaseTexts() {
    for (char *text : heldTexts)
        free(text);
    heldTexts.clear();
    // These pointers now dangle, so they go too, and CmdArgc answers 0 until the next
    // SetCommandLine.
    commandArguments.clear();
}

} // namespace fuzzhost
