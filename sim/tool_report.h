// What pacewarden-sim reports after a scenario: per player the plugin's reports, warnings and
// punishments with the game time they appeared, and the server commands the plugin queued.
// Everything comes from what a real server would show: the plugin's log and its commands.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/server.h"

namespace sim {

enum ToolCheck { kCheckStep = 0, kCheckDisplacement = 1, kCheckName = 2, kCheckClock = 3, kCheckCount = 4 };
const char *ToolCheckName(int check); // "SH", "SH New", "NS", "CL"

// A report or ban line of the plugin's log, taken apart.
struct ToolLogEntry {
    int check = kCheckStep;
    bool punishment = false; // "[BAN]" rather than "[Debug]"
    std::string name;
    int warn = 0;
};
// False for every other line (start-up, map changes, the settings summary).
bool ParseToolLogLine(const std::string &line, ToolLogEntry *entry);

// When something happened: server game time restarts at every map.
struct ToolMoment {
    double time = 0.0;
    std::string map;
};

struct ToolCheckSummary {
    int reports = 0;     // "[Debug]" lines
    int highestWarn = 0; // the highest Warn[] in this check's lines, 0 when none
    std::vector<ToolMoment> punishedAt;
};

struct ToolPlayer {
    int userId = 0;
    int slot = 0;
    std::vector<std::string> names; // every name the player had, in order
    ToolCheckSummary checks[kCheckCount];
};

struct ToolCommand {
    ToolMoment at;
    std::string command; // as queued, without the trailing "\n" or ";"
    int userId = 0;      // from "#<user id>" in the command, 0 when none
};

struct ToolSummary {
    std::vector<ToolPlayer> players; // by user id
    std::vector<ToolCommand> commands;
    std::vector<std::string> unmatchedLines; // report lines naming nobody on the server
    int logLines = 0;                        // lines read from the plugin's log
    std::vector<std::string> maps;           // every map started, in order
};

// Follows a running server: installed as ServerOptions::frameStart, it reads what the plugin
// appended to its log since the last frame and the commands it queued, and stamps them with
// the server time. Call Poll() once more after the scenario.
class ToolWatcher {
  public:
    void Attach(Server *server) { server_ = server; }
    void Poll();
    const ToolSummary &Summary() const { return summary_; }

  private:
    ToolPlayer &PlayerFor(int userId, int slot);
    void TakeLine(const std::string &line, const ToolMoment &at);

    Server *server_ = nullptr;
    ToolSummary summary_;
    std::map<std::string, size_t> fileOffsets_;
    std::map<std::string, std::string> partialLines_;
    std::map<std::string, int> nameOwners_; // name -> user id
    std::vector<std::string> logFiles_;
    size_t commandsSeen_ = 0;
    int pollsSinceListing_ = 0;
    std::string lastMap_;
    const void *lastEdicts_ = nullptr; // a new map has a new edict array, even under the same name
};

// The closing table, as the program prints it.
void PrintToolSummary(const ToolSummary &summary, std::ostream &out);

// config.ini text with one more "name = value" that wins over the file's own line: placed at
// the end of the [General Options] section (a section is added when there is none).
std::string WithSetting(const std::string &configText, const std::string &name, const std::string &value);
// The value of a setting in config.ini text as the plugin reads it (last line wins); "" if absent.
std::string SettingInConfig(const std::string &configText, const std::string &name);

} // namespace sim
