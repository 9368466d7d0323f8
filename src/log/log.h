// Console lines and the plugin's own log file.
#pragma once

#include "host/abi.h"

struct LogTarget {
    char timestampText[64];
    char logDirectory[260];
    char logFilePath[260];
};
extern LogTarget logTarget;

void ConsolePrint(const char *format, ...) PRINTF_FORMAT(1, 2);
bool LogWrite(int32_t level, bool echo, const char *format, ...) PRINTF_FORMAT(3, 4);

// Start-up steps: the plugin directory (ending in '/'), the log folder, the file name.
// No path is cut: a plugin path over 255 characters finds no directory, and a log folder or
// file path that does not fit in 255 stays empty, so that no log file is written.
bool FindPluginDirectory(char *directory, size_t size);
void SetUpLogDirectory(const char *pluginDirectory);
void NameLogFile();
void ReportStartup();
void LogChangelevel();
