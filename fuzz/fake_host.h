// The host as the fuzz targets play it: just enough engine and Metamod for the plugin's
// input paths. Every text handed to the plugin lives in a heap block of its exact size,
// so that AddressSanitizer sees any read past its end.
#pragma once

#include "config/settings.h"
#include "host/engine.h"
#include "host/metamod.h"

#include <string>
#include <vector>

namespace fuzzhost {

// Once per process: the engine table, the globals, Metamod's globals and utilities,
// a scratch folder; the plugin's settings as they stand at library load are kept.
void Start();

// The settings back to their load values, the templates to "kick [userid]".
void ResetSettings();

// Aborts (a finding) when a setting lies outside what it may hold: a numeric value outside
// its clamp (pcw_new_wait may also keep its load value 0.5), a NaN, an unterminated template.
void CheckSettings();

// A float's bits, so that "unchanged" also holds for -0.0 and NaN.
uint32_t BitsOf(float value);

// Every setting the same, floats compared bit for bit.
bool SameSettings(const Settings &a, const Settings &b);

[[noreturn]] void Fail(const char *what, const std::string &detail = std::string());

// What the plugin printed on the console, one entry per pfnServerPrint call.
extern std::vector<std::string> consoleLines;
// The server commands the plugin queued, in order.
extern std::vector<std::string> serverCommands;

// A folder of this process's own, for files the targets write.
const std::string &ScratchFolder();

// The command line that pfnCmd_Argc and pfnCmd_Argv answer from; past the last argument
// the engine answers "" (or null when nullPastEnd is set, as the plugin must also bear).
void SetCommandLine(const std::vector<std::string> &arguments, bool nullPastEnd);

// A copy of text in a heap block of exactly its size, owned by the host until ReleaseTexts.
char *HoldText(const std::string &text);
void ReleaseTexts();

} // namespace fuzzhost
