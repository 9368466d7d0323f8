// config.ini beside the plugin: its "[General Options]" section sets the settings.
#pragma once

extern bool configRead;

// True, and configRead set, when the file opened and every read of it succeeded.
bool ReadConfigFile(const char *path);
void ReportConfigResult();
