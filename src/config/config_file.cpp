// config.ini: the "[General Options]" section, the clock check's "[Clock Check]", the
// connection gate's "[Connection Gate]" and the "[Engine]" settings, read once per start-up
// (the "[Engine]" section also alone, before the ReHLDS probe decides); nothing is reported line
// by line and nothing is written back.
#include "config/config_file.h"

#include "config/settings.h"
#include "host/host_state.h"
#include "log/log.h"

bool configRead = false;

namespace {

constexpr const char *kSectionHeader = "[General Options]";
constexpr const char *kClockSectionHeader = "[Clock Check]";
constexpr const char *kGateSectionHeader = "[Connection Gate]";
constexpr const char *kEngineSectionHeader = "[Engine]";

enum class Section { Other, General, Clock, Gate, Engine };

Section SectionOf(const char *header) {
    if (EqualsIgnoringCase(header, kClockSectionHeader))
        return Section::Clock;
    if (EqualsIgnoringCase(header, kGateSectionHeader))
        return Section::Gate;
    if (EqualsIgnoringCase(header, kEngineSectionHeader))
        return Section::Engine;
    return Section::Other;
}
constexpr int kReadLimit = 4095; // 4094 characters a read, and the terminator

char lineBuffer[4096];

bool IsCommentMark(char c) { return c == ';' || c == '\\' || c == '/' || c == '#'; }

// Every value that a line of the file can change.
struct FileSettings {
    Settings general;
    ClockSettings clock;
    GateSettings gate;
    EngineSettings engine;
};

FileSettings CurrentFileSettings() { return {settings, clockSettings, gateSettings, engineSettings}; }

void RestoreFileSettings(const FileSettings &saved) {
    settings = saved.general;
    clockSettings = saved.clock;
    gateSettings = saved.gate;
    engineSettings = saved.engine;
}

FILE *OpenForReading(const char *path) { return fopen(path, "r"); }
char *ReadLine(char *buffer, int size, FILE *file) { return fgets(buffer, size, file); }
bool ReadFailed(FILE *file) { return ferror(file) != 0; }
void Close(FILE *file) { fclose(file); }

} // namespace

const LineSource kConfigFileLines = {OpenForReading, ReadLine, ReadFailed, Close};

bool ReadConfigFile(const char *path, const LineSource &source) {
    FILE *file = source.open(path);
    if (file == nullptr) {
        configRead = false;
        return false;
    }
    // A file that fails part-way is no configuration: what its first lines set is taken back.
    const FileSettings beforeRead = CurrentFileSettings();

    // The general section ends at the next section header and is never read again; the
    // clock and gate sections may stand before or after it.
    Section section = Section::Other;
    bool generalEnded = false;
    // A longer line arrives in pieces; each piece counts as a line of its own.
    while (source.readLine(lineBuffer, kReadLimit, file) != nullptr) {
        TrimInPlace(lineBuffer);
        if (lineBuffer[0] == '\0' || IsCommentMark(lineBuffer[0]))
            continue;
        if (!generalEnded && EqualsIgnoringCase(lineBuffer, kSectionHeader)) {
            section = Section::General;
            continue;
        }
        if (lineBuffer[0] == '[') {
            if (section == Section::General)
                generalEnded = true;
            section = SectionOf(lineBuffer);
            continue;
        }
        if (section == Section::General)
            ApplySettingPair(lineBuffer);
        else if (section == Section::Clock)
            ApplyClockSettingPair(lineBuffer);
        else if (section == Section::Gate)
            ApplyGateSettingPair(lineBuffer);
        else if (section == Section::Engine)
            ApplyEngineSettingPair(lineBuffer);
    }
    // A read error counts as a file that did not open: on Linux a folder named config.ini
    // opens for reading, and only its first read fails.
    const bool readFailed = source.failed(file);
    source.close(file);
    if (readFailed)
        RestoreFileSettings(beforeRead);
    configRead = !readFailed;
    return configRead;
}

bool ReadEngineSettings(const char *path, const LineSource &source) {
    // Whatever keeps the file from being read whole means the defaults: a missing or failing
    // file must never let the plugin start on an engine it would otherwise refuse.
    engineSettings = kDefaultEngineSettings;
    FILE *file = source.open(path);
    if (file == nullptr)
        return false;
    bool inSection = false;
    while (source.readLine(lineBuffer, kReadLimit, file) != nullptr) {
        TrimInPlace(lineBuffer);
        if (lineBuffer[0] == '\0' || IsCommentMark(lineBuffer[0]))
            continue;
        if (lineBuffer[0] == '[')
            inSection = SectionOf(lineBuffer) == Section::Engine;
        else if (inSection)
            ApplyEngineSettingPair(lineBuffer);
    }
    const bool readFailed = source.failed(file);
    source.close(file);
    if (readFailed)
        engineSettings = kDefaultEngineSettings;
    return !readFailed;
}

void ReportConfigResult() {
    const char *result = configRead ? "Loaded: Config Read." : "Error: Config Fail.";
    LogWrite(0, false, "%s", result);
    ConsolePrint("[%s] %s", pluginInfo.logtag, result);
}
