// config.ini beside the plugin: its "[General Options]" section sets the settings.
#pragma once

extern bool configRead;

// True, and configRead set, when the file opened and every read of it succeeded. A read that
// fails part-way leaves every setting of both sections as it was before the call.
bool ReadConfigFile(const char *path);
void ReportConfigResult();
