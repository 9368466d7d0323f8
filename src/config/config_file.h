// config.ini beside the plugin: its "[General Options]" section sets the settings.
#pragma once

#include <cstdio>

extern bool configRead;

// Where the reader takes its lines from, in the C library's terms: open a path for reading (null:
// it does not open), read a line of at most size - 1 characters (null: nothing more), tell whether
// a read failed, close. The plugin reads through the C library (kConfigFileLines); a source of
// its own lets a read fail part-way, as on a failing disk, where no real file can be made to.
struct LineSource {
    FILE *(*open)(const char *path);
    char *(*readLine)(char *buffer, int size, FILE *file);
    bool (*failed)(FILE *file);
    void (*close)(FILE *file);
};
extern const LineSource kConfigFileLines;

// True, and configRead set, when the file opened and every read of it succeeded. A read that
// fails part-way leaves every setting of every section as it was before the call.
bool ReadConfigFile(const char *path, const LineSource &source = kConfigFileLines);
// Only the "[Engine]" section, silently (configRead and every other setting stay as they are),
// for the start-up's ReHLDS probe, before the full read. True when the file opened and every
// read of it succeeded; otherwise the engine settings hold their defaults.
bool ReadEngineSettings(const char *path, const LineSource &source = kConfigFileLines);
void ReportConfigResult();
