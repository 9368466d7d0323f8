// What pacewarden-sim reports after a scenario: per player the plugin's reports, warnings and
// punishments with the game time they appeared, the verdicts the connection gate forgave, and
// the server commands the plugin queued. Everything comes from what the plugin itself shows a
// real server: its log, the commands it queues, the questions it asks the engine and its
// pcw_status; nothing of its rules is repeated here.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/server/server.h"

namespace sim {

// kCheckFootsteps: a punishment made at a footstep that no ban line named (the log off), so
// either the step-rate or the displacement check.
enum ToolCheck {
    kCheckStep = 0,
    kCheckDisplacement = 1,
    kCheckName = 2,
    kCheckClock = 3,
    kCheckFootsteps = 4,
    kCheckCount = 5
};
const char *ToolCheckName(int check); // "SH", "SH New", "NS", "CL", "SH/SH New"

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
    int verdicts = 0; // the step-rate, displacement and name checks asked the gate about him
    int forgiven = 0; // ... and the gate forgave him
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
    int unknownVerdicts = 0;                 // the player had left before the plugin could be asked
};

// Follows a running server. Watch() installs it in the options before the Server is made:
// at every frame start it reads what the plugin appended to its log and the commands it
// queued, and stamps them with the server time; it sees every question about a player's ping
// and loss the plugin asks the engine, and every command it queues, with the game event the
// plugin was called for. A question asked at a footstep or a name change is a verdict of the
// gated checks; right after that event the watcher asks the plugin's pcw_status, quietly and
// with the same ping and loss answered, whether its gate forgives them (the '*' mark). Attach()
// once the Server is made; call Poll() once more after the scenario. One watcher at a time,
// and it outlives the Server it watches.
class ToolWatcher {
  public:
    void Watch(ServerOptions *options);
    void Attach(Server *server);
    ~ToolWatcher();
    void Poll();
    const ToolSummary &Summary() const { return summary_; }

    // Called by the plugin's engine table, as Watch() set it up.
    void PlayerStatsAnswered(const edict_t *player, int *ping, int *loss);
    size_t CommandCount() const;
    void ServerCommandQueued(size_t commandsBefore);
    void AfterGameEvent();

  private:
    struct Verdict {
        int slot = 0;
        int userId = 0;
        int ping = 0;
        int loss = 0;
    };
    struct Ban {
        int userId = 0;
        int check = kCheckStep;
    };

    ToolPlayer &PlayerFor(int userId, int slot);
    ToolPlayer *KnownPlayer(int userId);
    void TakeLine(const std::string &line, const ToolMoment &at);
    void AskTheGate(const std::vector<Verdict> &round);

    Server *server_ = nullptr;
    std::vector<Verdict> pendingVerdicts_;
    std::map<int, Verdict> probeAnswers_; // slot -> what the engine answered at the verdict
    bool probing_ = false;
    std::map<size_t, std::string> commandEvents_; // index in ServerCommands() -> the game event
    std::vector<Ban> pendingBans_;                // ban lines of this poll, not yet matched to a command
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
