// config.ini beside the plugin: its "[General Options]" section sets the settings.
#pragma once

extern bool configRead;

// True, and configRead set, when the file opened and every read of it succeeded. A read that
// fails part-way leaves every setting of both sections as it was before the call.
bool ReadConfigFile(const char *path);
// Only the "[Engine]" section, silently (configRead and every other setting stay as they are),
// for the start-up's ReHLDS probe, before the full read. True when the file opened and every
// read of it succeeded; otherwise the engine settings hold their defaults.
bool ReadEngineSettings(const char *path);
void ReportConfigResult();
