/*
 * Watches a plugin at work inside a simulated game server and turns what it does into a closing
 * table per player. Watch() wraps two engine calls and the frame-start and after-event callbacks.
 * The wrapped calls collect ping questions and queued commands, AfterGameEvent() settles the
 * questions by running pcw_status, and Poll() reads fresh log lines and commands. The results
 * gather in summary_, which PrintToolSummary() prints. The engine wrappers are plain functions, so
 * they reach the watcher through the pointer watching. WithSetting() and SettingInConfig() stand
 * apart and work on config text only.
 */
#include "sim/tools/tool_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace sim {
namespace {

// One row of the table that maps the start of a log message to its check and tells a ban from a
// report.
struct LinePrefix {
    const char *text;
    int check;
    bool punishment;
};

// Longest first: "SH New [" also begins with "SH ".
const LinePrefix kPrefixes[] = {
    {"SH New [BAN]: ", kCheckDisplacement, true},
    {"SH New [Debug]: ", kCheckDisplacement, false},
    {"SH [BAN]: ", kCheckStep, true},
    {"SH [Debug]: ", kCheckStep, false},
    {"NS [BAN]: ", kCheckName, true},
    {"NS [Debug]: ", kCheckName, false},
    {"CL [BAN]: ", kCheckClock, true},
    {"CL [Debug]: ", kCheckClock, false},
};

std::string Lower(std::string text) {
    // tolower() is undefined for negative values, so a char above 127 has to pass through unsigned
    // char first.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string &text, const char *blanks) {
    size_t begin = text.find_first_not_of(blanks);
    // A text of blanks only has no first character to keep; without this return, substr() would be
    // called with npos and throw.
    if (begin == std::string::npos)
        return "";
    // The end index is inclusive, hence the + 1: "  ab " gives begin 2 and end 3, so two
    // characters are kept.
    size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

// Expects trimmed text. Empty lines count as comments, so a caller that skips comments may read
// trimmed[0] afterwards.
bool IsComment(const std::string &trimmed) {
    return trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#' || trimmed[0] == '\\' ||
           trimmed.compare(0, 2, "//") == 0;
}

// Compares just the first 17 characters, the length of the header, so case and anything after the
// closing bracket are ignored.
bool IsGeneralHeader(const std::string &trimmed) { return Lower(trimmed).compare(0, 17, "[general options]") == 0; }

// Takes the digits right after the first '#': "kick #12 bye" gives 12. No '#', or one without a
// digit behind it, gives 0, which the callers treat as "names nobody".
int UserIdInCommand(const std::string &command) {
    size_t hash = command.find('#');
    if (hash == std::string::npos || hash + 1 >= command.size() ||
        !std::isdigit(static_cast<unsigned char>(command[hash + 1])))
        return 0;
    return std::atoi(command.c_str() + hash + 1);
}

std::string Moment(const ToolMoment &at, bool showMap) {
    char item[96];
    // The format has a fixed number of %s, so a hidden map passes empty strings: 12.5 prints as
    // "12.50", or as "12.50 (de_dust2)" with the map shown.
    std::snprintf(item, sizeof item, "%.2f%s%s%s", at.time, showMap ? " (" : "", showMap ? at.map.c_str() : "",
                  showMap ? ")" : "");
    return item;
}

std::string JoinTimes(const std::vector<ToolMoment> &times, bool showMap) {
    if (times.empty())
        return "-";
    std::string text;
    for (const ToolMoment &at : times)
        text += (text.empty() ? "" : ", ") + Moment(at, showMap);
    return text;
}

std::string JoinNames(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : " > ") + name;
    // The player column is 40 wide. A longer chain keeps its first and last name: a flood from
    // Flooder to Flood10 becomes "Flooder > ... > Flood10". More than 40 characters also means
    // names is not empty, as front() and back() require.
    if (text.size() > 40)
        text = names.front() + " > ... > " + names.back();
    return text;
}

// The game events in which the plugin's checks decide: footsteps play inside the game's
// movement code, names change inside the user-info report, the clock check settles at frame
// starts and counts at every command.
int CheckOfEvent(const std::string &event) {
    if (event == "PM_Move")
        return kCheckFootsteps;
    if (event == "ClientUserInfoChanged")
        return kCheckName;
    if (event == "StartFrame" || event == "CmdStart")
        return kCheckClock;
    // With -1, Poll() records a punishment only if a ban line names the check.
    return -1;
}

// Ping questions asked during these two events count as verdicts of the gated checks; those asked
// in other events pass through unrecorded.
bool IsGatedEvent(const std::string &event) { return event == "PM_Move" || event == "ClientUserInfoChanged"; }

// pcw_status: per player "slot userid name ping loss SH SH-New NS CL ratio ahead", the ping
// followed by '*' when the gate forgives him. Read from the right, since a name may hold blanks.
std::map<int, bool> ForgivenInStatus(const std::string &status) {
    std::map<int, bool> forgiven;
    for (const std::string &line : SplitLines(status)) {
        std::vector<std::string> fields;
        size_t at = 0;
        // After the last field, at is npos. Searching from npos finds nothing, and that ends the
        // loop.
        while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
            const size_t end = line.find(' ', at);
            fields.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end;
        }
        // Eleven fields is a line with a one-word name. The digit test drops headings and other
        // text, and fields[0][0] exists because a field has at least one character.
        if (fields.size() < 11 || !std::isdigit(static_cast<unsigned char>(fields[0][0])))
            continue;
        // Seven fields follow the ping, so it is the eighth from the right: index 3 of 11 for a
        // one-word name, index 4 of 12 for a name of two words.
        const std::string &ping = fields[fields.size() - 8];
        forgiven[std::atoi(fields[0].c_str())] = !ping.empty() && ping.back() == '*';
    }
    return forgiven;
}

// Only one Server is live at a time and the engine's calls carry no context: so one watcher.
ToolWatcher *watching = nullptr;
// The engine's own functions, saved when the table is adjusted. The two wrappers below call
// through them.
void (*engineStats)(const edict_t *, int *, int *) = nullptr;
void (*engineServerCommand)(const char *) = nullptr;

void WatchedPlayerStats(const edict_t *player, int *ping, int *loss) {
    // The engine answers first; then the watcher may overwrite ping and loss before the plugin
    // sees them, which is how a probe replays earlier values.
    engineStats(player, ping, loss);
    if (watching != nullptr)
        watching->PlayerStatsAnswered(player, ping, loss);
}

void WatchedServerCommand(const char *text) {
    ToolWatcher *watcher = watching;
    // The list size before the call lets ServerCommandQueued() tell whether the engine really
    // queued something.
    const size_t before = watcher != nullptr ? watcher->CommandCount() : 0;
    engineServerCommand(text);
    if (watcher != nullptr)
        watcher->ServerCommandQueued(before);
}

} // namespace

const char *ToolCheckName(int check) {
    switch (check) {
    case kCheckStep:
        return "SH";
    case kCheckDisplacement:
        return "SH New";
    case kCheckName:
        return "NS";
    case kCheckClock:
        return "CL";
    case kCheckFootsteps:
        return "SH/SH New";
    default:
        return "?";
    }
}

// Leaves entry untouched when it returns false. "L 12/25/2015 - 13:05:09: SH [BAN]: Name[Bob] |
// Warn[7]" gives the step check, a punishment, the name Bob and warn 7.
bool ParseToolLogLine(const std::string &line, ToolLogEntry *entry) {
    // "L 12/25/2015 - 13:05:09: " before the message.
    size_t start = line.compare(0, 2, "L ") == 0 ? line.find(": ") : std::string::npos;
    if (start == std::string::npos)
        return false;
    std::string message = line.substr(start + 2);
    for (const LinePrefix &prefix : kPrefixes) {
        size_t length = std::char_traits<char>::length(prefix.text);
        if (message.compare(0, length, prefix.text) != 0)
            continue;
        size_t nameAt = message.find("Name[", length);
        size_t nameEnd = message.find("] | Warn[", nameAt);
        // "Name[" has to follow the prefix directly. Any other message with the same prefix is not
        // a report.
        if (nameAt != length || nameEnd == std::string::npos)
            return false;
        entry->check = prefix.check;
        entry->punishment = prefix.punishment;
        // The 5 skips "Name[", and the 9 in the next step skips "] | Warn[". atoi() then stops at
        // the closing bracket.
        entry->name = message.substr(nameAt + 5, nameEnd - nameAt - 5);
        entry->warn = std::atoi(message.c_str() + nameEnd + 9);
        return true;
    }
    return false;
}

// Finds the player by user id or adds him. The slot is stored only when he is added, so callers
// that pass 0 rely on Poll() having entered him before. The reference points into a vector and may
// dangle once another player is added.
ToolPlayer &ToolWatcher::PlayerFor(int userId, int slot) {
    for (ToolPlayer &player : summary_.players)
        if (player.userId == userId)
            return player;
    summary_.players.push_back(ToolPlayer{});
    summary_.players.back().userId = userId;
    summary_.players.back().slot = slot;
    return summary_.players.back();
}

// Unlike PlayerFor(), this adds nobody, so a command with a stray user id can't put a made-up
// player in the table. Id 0 matches no one.
ToolPlayer *ToolWatcher::KnownPlayer(int userId) {
    for (ToolPlayer &player : summary_.players)
        if (userId != 0 && player.userId == userId)
            return &player;
    return nullptr;
}

void ToolWatcher::TakeLine(const std::string &line, const ToolMoment &) {
    // Counted before parsing, so start-up and map lines are included.
    ++summary_.logLines;
    ToolLogEntry entry;
    if (!ParseToolLogLine(line, &entry))
        return;
    // The log gives a name but no user id. Names from before a rename stay in nameOwners_, so a
    // line written under an old name still finds its player.
    auto owner = nameOwners_.find(entry.name);
    if (owner == nameOwners_.end()) {
        summary_.unmatchedLines.push_back(line);
        return;
    }
    ToolCheckSummary &check = PlayerFor(owner->second, 0).checks[entry.check];
    // Ban lines raise the highest warning too, though only debug lines count as reports.
    check.highestWarn = std::max(check.highestWarn, entry.warn);
    if (entry.punishment)
        pendingBans_.push_back(Ban{owner->second, entry.check}); // the command it ran names the time
    else
        ++check.reports;
}

void ToolWatcher::Watch(ServerOptions *options) {
    watching = this;
    // The callback already in the options is copied and called from the new one, so whoever set it
    // keeps working.
    std::function<void(enginefuncs_t &)> adjust = options->adjustEngineTable;
    options->adjustEngineTable = [adjust](enginefuncs_t &table) {
        if (adjust)
            adjust(table);
        // The old pointers must be saved before they are replaced, or the wrappers would call
        // themselves. The earlier adjust ran first, so its changes are wrapped as well.
        engineStats = table.pfnGetPlayerStats;
        table.pfnGetPlayerStats = WatchedPlayerStats;
        engineServerCommand = table.pfnServerCommand;
        table.pfnServerCommand = WatchedServerCommand;
    };
    std::function<void()> frameStart = options->frameStart;
    options->frameStart = [this, frameStart]() {
        // Polling comes before the earlier callback, so a command queued by that callback is
        // picked up, and stamped, at the next poll.
        Poll();
        if (frameStart)
            frameStart();
    };
    std::function<void()> afterEvent = options->afterGameEvent;
    options->afterGameEvent = [this, afterEvent]() {
        AfterGameEvent();
        if (afterEvent)
            afterEvent();
    };
}

void ToolWatcher::Attach(Server *server) {
    // Until this is set, Poll() and the hooks find no server and return without recording.
    server_ = server;
    watching = this;
}

ToolWatcher::~ToolWatcher() {
    // Another watcher may have taken over the pointer since; only the current one clears it.
    if (watching == this)
        watching = nullptr;
}

size_t ToolWatcher::CommandCount() const { return server_ != nullptr ? server_->ServerCommands().size() : 0; }

// Works in two modes. During a probe it replaces the engine's answer with the recorded one;
// otherwise it notes a question asked in a gated event as a verdict to be settled after that
// event.
void ToolWatcher::PlayerStatsAnswered(const edict_t *player, int *ping, int *loss) {
    if (server_ == nullptr || ping == nullptr || loss == nullptr)
        return;
    // The engine passes an edict, while pcw_status speaks of slots, so the slot is found by
    // comparing the 32 client edicts. Slot 0 means the edict belongs to no client.
    int slot = 0;
    for (int candidate = 1; candidate <= 32 && slot == 0; ++candidate)
        if (server_->ClientEdict(candidate) == player)
            slot = candidate;
    if (slot == 0)
        return;
    // A slot outside the current round keeps the live answer. The return also keeps the probe's
    // own questions from being stored as new verdicts.
    if (probing_) {
        auto answer = probeAnswers_.find(slot);
        if (answer != probeAnswers_.end()) {
            *ping = answer->second.ping;
            *loss = answer->second.loss;
        }
        return;
    }
    if (IsGatedEvent(server_->Dispatching()))
        pendingVerdicts_.push_back(Verdict{slot, server_->UserId(slot), *ping, *loss});
}

void ToolWatcher::ServerCommandQueued(size_t commandsBefore) {
    // Keyed by the index of the newest command, which Poll() uses to look the event up. If the
    // list did not grow, nothing was queued and no event is noted.
    if (server_ != nullptr && server_->ServerCommands().size() > commandsBefore)
        commandEvents_[server_->ServerCommands().size() - 1] = server_->Dispatching();
}

// Each round asks about at most one verdict per player, so every player's answer is his own.
void ToolWatcher::AfterGameEvent() {
    // Should pcw_status itself lead to another game event, probing_ keeps a second probe from
    // starting inside the first.
    if (server_ == nullptr || probing_)
        return;
    while (!pendingVerdicts_.empty()) {
        std::vector<Verdict> round, later;
        std::map<int, bool> taken;
        // Verdicts for slots 3, 5 and 3 split into a round of 3 and 5 and a second round with the
        // other 3. A round takes at least one verdict, so the loop ends.
        for (const Verdict &verdict : pendingVerdicts_) {
            if (taken[verdict.slot]) {
                later.push_back(verdict);
                continue;
            }
            taken[verdict.slot] = true;
            round.push_back(verdict);
        }
        pendingVerdicts_ = later;
        AskTheGate(round);
    }
}

void ToolWatcher::AskTheGate(const std::vector<Verdict> &round) {
    probeAnswers_.clear();
    // The recorded answers must be in place before the console command runs, because the plugin
    // asks for ping and loss while it builds the status.
    for (const Verdict &verdict : round)
        probeAnswers_[verdict.slot] = verdict;
    probing_ = true;
    const std::map<int, bool> forgiven = ForgivenInStatus(server_->ConsoleQuietly("pcw_status"));
    probing_ = false;
    probeAnswers_.clear();
    for (const Verdict &verdict : round) {
        auto mark = forgiven.find(verdict.slot);
        // The status has no line for this slot, so the verdict is counted as unknown rather than
        // as unforgiven.
        if (mark == forgiven.end()) {
            ++summary_.unknownVerdicts;
            continue;
        }
        ToolPlayer &player = PlayerFor(verdict.userId, verdict.slot);
        ++player.verdicts;
        if (mark->second)
            ++player.forgiven;
    }
}

// The order of the steps matters: names are entered first so that log lines find their owner, and
// the log is read before the commands so that a ban line is waiting when its command is handled.
void ToolWatcher::Poll() {
    if (server_ == nullptr)
        return;
    Server &server = *server_;
    ToolMoment now;
    now.time = server.Time();
    // mapname is an offset into the engine's string pool, not a pointer, so it has to be added to
    // pStringBase.
    if (server.MapActive() && server.Globals().pStringBase != nullptr)
        now.map = server.Globals().pStringBase + server.Globals().mapname;
    // Either a new name or a new edict array counts as a map start, so reloading the same map is
    // listed again.
    if (!now.map.empty() && (summary_.maps.empty() || lastMap_ != now.map || lastEdicts_ != server.Edict(0))) {
        summary_.maps.push_back(now.map);
        lastMap_ = now.map;
        lastEdicts_ = server.Edict(0);
    }
    for (int slot = 1; slot <= 32; ++slot) {
        int userId = server.UserId(slot);
        if (userId <= 0)
            continue;
        ToolPlayer &player = PlayerFor(userId, slot);
        std::string name = server.EngineName(slot);
        // Only a change adds a name. A player seen under the same name for a hundred frames has
        // one entry.
        if (player.names.empty() || player.names.back() != name)
            player.names.push_back(name);
        nameOwners_[name] = userId;
    }

    // The log file keeps its name for the whole load, so the folder is listed only now and then.
    if (logFiles_.empty() || ++pollsSinceListing_ >= 200) {
        // While no log file is known, the folder is listed at every poll.
        logFiles_ = server.LogFiles();
        pollsSinceListing_ = 0;
    }
    for (const std::string &path : logFiles_) {
        // Binary mode keeps offsets equal to file bytes, so a "\r" may remain and is stripped
        // below.
        std::ifstream file(path, std::ios::binary);
        if (!file)
            continue;
        // A path seen for the first time starts at offset 0, so its whole content is read.
        size_t &offset = fileOffsets_[path];
        file.seekg(0, std::ios::end);
        size_t size = static_cast<size_t>(file.tellg());
        if (size <= offset)
            continue;
        std::string fresh(size - offset, '\0');
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(&fresh[0], static_cast<std::streamsize>(fresh.size()));
        offset = size;
        // A poll can catch a line half written. The rest waits here until its newline arrives, and
        // only then does TakeLine() see it.
        std::string &pending = partialLines_[path];
        pending += fresh;
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            pending.erase(0, end + 1);
            TakeLine(line, now);
        }
    }

    // A punishment is the command the plugin queued for the player; the ban line written just
    // before it, when the log is on, names the check.
    const std::vector<std::string> &commands = server.ServerCommands();
    // commandsSeen_ lasts between polls, so a command is handled once.
    for (; commandsSeen_ < commands.size(); ++commandsSeen_) {
        ToolCommand command;
        command.at = now;
        command.command = commands[commandsSeen_];
        while (!command.command.empty() && (command.command.back() == '\n' || command.command.back() == ';'))
            command.command.pop_back();
        command.userId = UserIdInCommand(command.command);
        summary_.commands.push_back(command);
        auto event = commandEvents_.find(commandsSeen_);
        ToolPlayer *player = KnownPlayer(command.userId);
        // A command without a recorded event, or one that names no known player, stays in the
        // command list but counts as no punishment.
        if (event == commandEvents_.end() || player == nullptr)
            continue;
        // The event gives a first guess and a ban line overrides it: PM_Move alone means "SH/SH
        // New", while a waiting "SH New [BAN]" line makes it the displacement check.
        int check = CheckOfEvent(event->second);
        for (auto ban = pendingBans_.begin(); ban != pendingBans_.end(); ++ban)
            if (ban->userId == command.userId) {
                check = ban->check;
                // Erasing invalidates the iterator, so the loop must stop here. It also means one
                // ban line explains one command.
                pendingBans_.erase(ban);
                break;
            }
        if (check >= 0)
            player->checks[check].punishedAt.push_back(now);
    }
    // A ban line without a command (a template the engine refused, or one naming nobody).
    for (const Ban &ban : pendingBans_)
        PlayerFor(ban.userId, 0).checks[ban.check].punishedAt.push_back(now);
    pendingBans_.clear();
}

void PrintToolSummary(const ToolSummary &summary, std::ostream &out) {
    char row[512];
    // Times restart with a map, so they are ambiguous, and the map is shown, once there was more
    // than one.
    const bool showMap = summary.maps.size() > 1;
    out << "\nClosing table (times: server game time in seconds at the frame after the plugin acted;\n"
           "forgiven: verdicts the connection gate forgave, of those the plugin reached)\n";
    // The column widths here must match those of both row formats below.
    std::snprintf(row, sizeof row, "%4s %7s  %-40s %-11s %-9s %7s %8s  %s\n", "slot", "user id", "player", "forgiven",
                  "check", "reports", "max warn", "punished at");
    out << row;
    if (summary.players.empty())
        out << "  (no player connected)\n";
    for (const ToolPlayer &player : summary.players) {
        char forgiven[32];
        std::snprintf(forgiven, sizeof forgiven, "%d of %d", player.forgiven, player.verdicts);
        // Name and forgiven count appear on the player's first row only; rows for his further
        // checks leave them blank.
        bool any = false;
        for (int check = 0; check < kCheckCount; ++check) {
            const ToolCheckSummary &c = player.checks[check];
            if (c.reports == 0 && c.highestWarn == 0 && c.punishedAt.empty())
                continue;
            const std::string warn = c.highestWarn > 0 ? std::to_string(c.highestWarn) : "-";
            std::snprintf(row, sizeof row, "%4d %7d  %-40s %-11s %-9s %7d %8s  %s\n", player.slot, player.userId,
                          any ? "" : JoinNames(player.names).c_str(), any ? "" : forgiven, ToolCheckName(check),
                          c.reports, warn.c_str(), JoinTimes(c.punishedAt, showMap).c_str());
            out << row;
            any = true;
        }
        // A player with no findings still gets a row, so the table shows that he was there.
        if (!any) {
            std::snprintf(row, sizeof row, "%4d %7d  %-40s %-11s %-9s %7d %8s  %s\n", player.slot, player.userId,
                          JoinNames(player.names).c_str(), forgiven, "-", 0, "-", "-");
            out << row;
        }
    }
    if (summary.unknownVerdicts > 0)
        out << summary.unknownVerdicts << " verdicts of players who had left before the gate could be asked\n";
    out << "\nServer commands that would have run:\n";
    if (summary.commands.empty())
        out << "  (none)\n";
    for (const ToolCommand &command : summary.commands) {
        std::string who;
        for (const ToolPlayer &player : summary.players)
            if (command.userId != 0 && player.userId == command.userId && !player.names.empty())
                who = "  (" + player.names.back() + ")";
        std::snprintf(row, sizeof row, "  %16s  %s%s\n", Moment(command.at, showMap).c_str(), command.command.c_str(),
                      who.c_str());
        out << row;
    }
    for (const std::string &line : summary.unmatchedLines)
        out << "log line naming nobody on the server: " << line << "\n";
}

std::string WithSetting(const std::string &configText, const std::string &name, const std::string &value) {
    const std::string entry = name + " = " + value + "\n";
    std::vector<std::string> lines = SplitLines(configText);
    std::string out;
    bool inSection = false;
    bool placed = false;
    for (const std::string &line : lines) {
        std::string trimmed = Trim(line, " \t");
        // The entry goes in just before the next section: adding b = 2 to "[General Options]", "a
        // = 1", "[Other]" puts it between the last two. Being later than an existing line for the
        // same name, it wins.
        if (!placed && inSection && !trimmed.empty() && trimmed[0] == '[' && !IsGeneralHeader(trimmed)) {
            out += entry; // reading stops at this header
            placed = true;
        }
        if (IsGeneralHeader(trimmed))
            inSection = true;
        out += line + "\n";
    }
    // Either the section ran to the end of the text, so the entry is simply appended, or there was
    // none and it is created.
    if (!placed)
        out += inSection ? entry : "[General Options]\n" + entry;
    return out;
}

std::string SettingInConfig(const std::string &configText, const std::string &name) {
    std::string found;
    bool inSection = false;
    for (const std::string &line : SplitLines(configText)) {
        std::string trimmed = Trim(line, " \t");
        if (IsGeneralHeader(trimmed)) {
            inSection = true;
            continue;
        }
        if (!inSection || IsComment(trimmed))
            continue;
        // Another header ends the reading, while a repeated general header is skipped above.
        if (trimmed[0] == '[')
            break;
        size_t equals = trimmed.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = Trim(trimmed.substr(0, equals), " \t\"");
        // Two passes, since the semicolon stands outside the quotes: "5"; loses its semicolon
        // first and its quotes second. A semicolon inside the quotes is kept.
        std::string value = Trim(Trim(trimmed.substr(equals + 1), " \t;"), " \t\"");
        // Names compare without case, and an empty value does not displace an earlier one.
        if (Lower(key) == Lower(name) && !value.empty())
            found = value;
    }
    return found;
}

} // namespace sim
