// config.ini beside the plugin: its "[General Options]" section sets the settings.
#pragma once

extern bool configRead;

bool ReadConfigFile(const char *path);
void ReportConfigResult();
