// config.ini: only the "[General Options]" section counts, read once per start-up;
// nothing is reported line by line and nothing is written back.
#include "config/config_file.h"

#include "config/settings.h"
#include "host/host_state.h"
#include "log/log.h"

#include <cstdio>

bool configRead = false;

namespace {

constexpr const char *kSectionHeader = "[General Options]";
constexpr int kReadLimit = 4095; // 4094 characters a read, and the terminator

char lineBuffer[4096];

bool IsCommentMark(char c) { return c == ';' || c == '\\' || c == '/' || c == '#'; }

} // namespace

bool ReadConfigFile(const char *path) {
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        configRead = false;
        return false;
    }

    bool inSection = false;
    // A longer line arrives in pieces; each piece counts as a line of its own.
    while (fgets(lineBuffer, kReadLimit, file) != nullptr) {
        TrimInPlace(lineBuffer);
        if (lineBuffer[0] == '\0' || IsCommentMark(lineBuffer[0]))
            continue;
        if (EqualsIgnoringCase(lineBuffer, kSectionHeader)) {
            inSection = true;
            continue;
        }
        if (!inSection)
            continue;
        if (lineBuffer[0] == '[')
            break;
        ApplySettingPair(lineBuffer);
    }
    // A read error counts as a file that did not open: on Linux a folder named config.ini
    // opens for reading, and only its first read fails.
    const bool readFailed = ferror(file) != 0;
    fclose(file);
    configRead = !readFailed;
    return configRead;
}

void ReportConfigResult() {
    const char *result = configRead ? "Loaded: Config Read." : "Error: Config Fail.";
    LogWrite(0, false, "%s", result);
    ConsolePrint("[%s] %s", pluginInfo.logtag, result);
}
