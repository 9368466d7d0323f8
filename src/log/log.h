// Console lines and the plugin's own log file.
#pragma once

#include "host/abi.h"

struct LogTarget {
    char timestampText[64];
    char logDirectory[260];
    char logFilePath[260];
};
extern LogTarget logTarget;

// How much goes into the log file: the `debug` setting (0 nothing; 1 to 3, the higher the more).
// Log is below config, which owns that setting, so it reads it through this pointer; its
// definition beside the setting's (config/settings.cpp) points it there.
extern const int32_t *const logLevel;

// The longest message a log line carries; a longer one is cut.
constexpr size_t kMessageLimit = 2047;

void ConsolePrint(const char *format, ...) PRINTF_FORMAT(1, 2);
bool LogWrite(int32_t level, bool echo, const char *format, ...) PRINTF_FORMAT(3, 4);
// A start-up failure's error line: in the log with its echo when there is a log, and on the
// console whatever `debug` holds, since before config.ini is read `debug` is still 0.
void ReportStartupFailure(const char *text);

// A text from a player (a name) for a log or console line: every control character (below
// 0x20, and 0x7F) becomes a blank, so that the text cannot start a line of its own; every other
// byte, UTF-8 included, stays. Writes at most size - 1 bytes and a terminator.
void CopyPlayerText(char *buffer, size_t size, const char *text);
// The same for a column of characters: a UTF-8 character that does not fit whole is left out
// with all that follows it. Returns the characters written, counting as one each byte that
// begins no whole UTF-8 character (a terminal shows it as one replacement character).
size_t CopyPlayerCharacters(char *buffer, size_t size, const char *text);

// Start-up steps: the plugin directory (ending in '/'), the log folder, the file name.
// No path is cut: a plugin path over 255 characters finds no directory, and a log folder or
// file path that does not fit in 255 stays empty, so that no log file is written.
bool FindPluginDirectory(char *directory, size_t size);
void SetUpLogDirectory(const char *pluginDirectory);
void NameLogFile();
void ReportStartup();
void LogChangelevel();
