// Console lines through the engine, and the plugin's own log file in "logs" beside the
// library. The file is opened and closed for every line, so nothing stays open.
#include "log/log.h"

#include "host/host_state.h"
#include "os/os.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

LogTarget logTarget;

namespace {

// 1047 characters and a terminator; a line that long gives its last character to the line feed.
constexpr size_t kConsoleBufferSize = 1048;
constexpr size_t kConsoleCutLength = 1046;
constexpr size_t kPathLimit = 256; // 255 characters and a terminator
constexpr size_t kFileNameSize = 64;

char consoleBuffer[kConsoleBufferSize];
char messageBuffer[kMessageLimit + 2]; // the message, its line feed and a terminator

const char *ModTitle(int32_t gameKind) {
    switch (gameKind) {
    case GameCstrike:
        return "Counter-Strike 1.6";
    case GameCzero:
        return "Counter-Strike Condition Zero";
    default:
        return "Unknown";
    }
}

size_t FormattedLength(int written, size_t bufferSize) {
    if (written < 0)
        return 0;
    const size_t length = static_cast<size_t>(written);
    return length < bufferSize ? length : bufferSize - 1;
}

// A path longer than 255 characters is left empty, never cut: a cut path can name another
// file or folder. An empty path writes nothing.
void FormatPath(char *path, const char *format, ...) PRINTF_FORMAT(2, 3);
void FormatPath(char *path, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = vsnprintf(path, kPathLimit, format, arguments);
    va_end(arguments);
    if (written < 0 || static_cast<size_t>(written) >= kPathLimit)
        path[0] = '\0';
}

void FormatTimestamp(const std::tm &time) {
    if (strftime(logTarget.timestampText, sizeof(logTarget.timestampText), "%m/%d/%Y - %H:%M:%S", &time) == 0)
        logTarget.timestampText[0] = '\0';
}

} // namespace

void ConsolePrint(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = vsnprintf(consoleBuffer, sizeof(consoleBuffer), format, arguments);
    va_end(arguments);

    const size_t length = FormattedLength(written, sizeof(consoleBuffer));
    if (length >= kConsoleCutLength) {
        consoleBuffer[length - 1] = '\n';
    } else {
        consoleBuffer[length] = '\n';
        consoleBuffer[length + 1] = '\0';
    }
    if (engineFuncs.pfnServerPrint != nullptr)
        engineFuncs.pfnServerPrint(consoleBuffer);
}

bool LogWrite(int32_t level, bool echo, const char *format, ...) {
    if (*logLevel == 0)
        return false;
    // The folder is made before the level test: with logging on, every call restores it.
    if (logTarget.logDirectory[0] != '\0' && !os::IsDirectory(logTarget.logDirectory))
        os::MakeDirectory(logTarget.logDirectory);
    if (level == 0)
        level = *logLevel;
    if (*logLevel < level)
        return false;

    // A log path that did not fit is empty: the line is lost, as when the file cannot be opened.
    if (logTarget.logFilePath[0] == '\0')
        return false;
    bool existed = false;
    if (FILE *probe = fopen(logTarget.logFilePath, "r")) {
        existed = true;
        fclose(probe);
    }
    // Text mode: on Windows each line feed is stored as CR LF.
    FILE *file = fopen(logTarget.logFilePath, "a");
    if (file == nullptr)
        return false;

    va_list arguments;
    va_start(arguments, format);
    const int written = vsnprintf(messageBuffer, kMessageLimit + 1, format, arguments);
    va_end(arguments);
    size_t length = FormattedLength(written, kMessageLimit + 1);
    messageBuffer[length] = '\0';

    FormatTimestamp(os::LocalTime());

    if (echo)
        ConsolePrint("[%s] %s", pluginInfo.logtag, messageBuffer);

    messageBuffer[length++] = '\n';
    messageBuffer[length] = '\0';

    if (!existed) {
        // The header names the file from the game directory on, as the server's own logs do.
        const char *relativePath = strstr(logTarget.logFilePath, serverIdentity.gameDirectory);
        if (relativePath != nullptr && relativePath[0] != '\0')
            fprintf(file, "L %s: Log file started (file \"%s\") (dir \"%s\") (mod \"%s\") (version \"%s\")\n",
                    logTarget.timestampText, relativePath, serverIdentity.gameDirectory,
                    ModTitle(serverIdentity.gameKind), pluginInfo.version);
    }
    fprintf(file, "L %s: %s", logTarget.timestampText, messageBuffer);
    fclose(file);
    return true;
}

void ReportStartupFailure(const char *text) {
    if (!LogWrite(1, true, "%s", text))
        ConsolePrint("[%s] %s", pluginInfo.logtag, text);
}

void CopyPlayerText(char *buffer, size_t size, const char *text) {
    if (size == 0)
        return;
    size_t length = 0;
    for (; length + 1 < size && text[length] != '\0'; ++length) {
        const unsigned char c = static_cast<unsigned char>(text[length]);
        buffer[length] = c < 0x20 || c == 0x7F ? ' ' : text[length];
    }
    buffer[length] = '\0';
}

namespace {

// The bytes of the UTF-8 character that begins at `text`: 2 to 4 for a lead byte followed by
// all its continuation bytes, else 1.
size_t CharacterLength(const char *text) {
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    for (size_t i = 1; i < length; ++i) // a terminator is no continuation byte: never read past it
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 1;
    return length;
}

} // namespace

size_t CopyPlayerCharacters(char *buffer, size_t size, const char *text) {
    if (size == 0)
        return 0;
    size_t used = 0;
    size_t characters = 0;
    while (text[used] != '\0') {
        const size_t length = CharacterLength(text + used);
        if (used + length >= size)
            break;
        CopyPlayerText(buffer + used, length + 1, text + used);
        used += length;
        ++characters;
    }
    buffer[used] = '\0';
    return characters;
}

bool FindPluginDirectory(char *directory, size_t size) {
    if (size == 0)
        return false;
    directory[0] = '\0';
    const char *path = metaUtil != nullptr ? metaUtil->pfnGetPluginPath(&pluginInfo) : nullptr;
    if (path == nullptr)
        return false;

    // A longer path is not cut: its first 255 characters can end in a parent folder.
    const size_t pathLength = strlen(path);
    if (pathLength >= kPathLimit)
        return false;
    // Metamod hands the path with '/' separators on every platform.
    const char *lastSlash = strrchr(path, '/');
    if (lastSlash == nullptr)
        return false;
    const size_t directoryLength = static_cast<size_t>(lastSlash - path) + 1;
    if (directoryLength >= size)
        return false;
    memcpy(directory, path, directoryLength);
    directory[directoryLength] = '\0';
    return true;
}

void SetUpLogDirectory(const char *pluginDirectory) { FormatPath(logTarget.logDirectory, "%slogs", pluginDirectory); }

void NameLogFile() {
    const std::tm now = os::LocalTime();
    char fileName[kFileNameSize];
    if (strftime(fileName, sizeof(fileName), "L_%d_%m_%Y.log", &now) == 0)
        fileName[0] = '\0';
    FormatTimestamp(now);
    if (logTarget.logDirectory[0] == '\0')
        logTarget.logFilePath[0] = '\0'; // no folder: "/L_..." would name a file at the root
    else
        FormatPath(logTarget.logFilePath, "%s/%s", logTarget.logDirectory, fileName);
}

void ReportStartup() {
    LogWrite(0, false, "Loaded: Version %s Build %s version defined %s \"%d\" (%s)", pluginInfo.version,
             EngineKindName(), os::PlatformName(), serverIdentity.buildNumber, serverIdentity.gameDirectory);
}

void LogChangelevel() {
    // string_t is an offset from the string base; the sum wraps like the engine's own.
    const uintptr_t mapName = reinterpret_cast<uintptr_t>(engineGlobals->pStringBase) + engineGlobals->mapname;
    LogWrite(1, false, "Changelevel Server (map \"%s\") (maxplayers \"%d\")", reinterpret_cast<const char *>(mapName),
             engineGlobals->maxClients);
}
