// The console and what tests observe: typed and queued commands (Cmd_ExecuteString through
// the command buffer), the console text, the logs, the commands and hooks recorded, the
// plugin's answers and tables, PM_PlaySound's calls and bytes, info buffers, names and edicts.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/server/internal.h"

namespace fs = std::filesystem;

namespace sim {

// Calls made while no server is current are ignored.
void RecordEngineSound(int channel, const char *sample, float volume, float attenuation, int flags, int pitch) {
    ServerState *s = Current();
    if (s == nullptr)
        return;
    // Calls are counted even when recording is off, so PlaySoundCalls can be higher than the
    // number of entries in Sounds.
    ++s->playSoundCalls;
    if (!s->options.recordSounds)
        return;
    const playermove_t &pm = *s->move;
    // The movement fields are copied now because the move record is reused and will hold other
    // values later. A null sample is stored as an empty string, since std::string cannot be built
    // from null.
    s->sounds.push_back(SoundCall{channel, sample != nullptr ? sample : "", volume, attenuation, flags, pitch,
                                  s->globals.time, pm.player_index, pm.flTimeStepSound, pm.onground, pm.oldbuttons});
}

// ---- Console ----

void Server::Console(const std::string &line) {
    ServerState &s = *state_;
    // Handlers reached through the command read the time from the globals, so it is brought up to
    // date first.
    s.globals.time = static_cast<float>(s.serverTime);
    ExecuteText(s, line);
}

void Server::ExecuteQueuedCommands() { RunCommandBuffer(*state_); }

// Runs a command and hides its traces: the lengths of three records are noted, the command appends
// to them, and they are cut back afterwards. With 120 characters of console text and 30 printed,
// the last 30 are returned and the text is 120 long again. This relies on the command only
// appending. Its other effects stay, including recorded hook calls, game events and log entries.
std::string Server::ConsoleQuietly(const std::string &line) {
    ServerState &s = *state_;
    const size_t textBefore = s.consoleText.size();
    const size_t printsBefore = s.serverPrints.size();
    const size_t executedBefore = s.executedCommands.size();
    const bool echo = s.options.echoConsole;
    s.options.echoConsole = false;
    ExecuteText(s, line);
    // The caller's setting is put back, not simply switched on, because echo may have been off
    // already.
    s.options.echoConsole = echo;
    // The copy must be taken before the resize below cuts this part off.
    std::string printed = s.consoleText.substr(textBefore);
    s.consoleText.resize(textBefore);
    s.serverPrints.resize(printsBefore);
    s.executedCommands.resize(executedBefore);
    return printed;
}

// Outside a dispatch this gives an empty string, so the result can be compared without a null
// check.
const char *Server::Dispatching() const { return state_->dispatching != nullptr ? state_->dispatching : ""; }

// ---- Observations ----

const std::string &Server::ConsoleText() const { return state_->consoleText; }
// The lines are split anew on each call, so the result is a snapshot, while ConsoleText returns a
// reference that follows later output.
std::vector<std::string> Server::ConsoleLines() const { return SplitLines(state_->consoleText); }
const std::vector<std::string> &Server::ServerPrints() const { return state_->serverPrints; }

// Server prints are cleared along with the text, but executed commands, log entries and kicks are
// kept.
void Server::ClearConsole() {
    state_->consoleText.clear();
    state_->serverPrints.clear();
}

// These getters return references to the live records, which grow as the server runs. Copy one to
// compare before and after, and hold no iterators across calls that may append.
const std::vector<MetaLogEntry> &Server::LogErrors() const { return state_->logErrors; }
const std::vector<std::string> &Server::MetamodLog() const { return state_->metamodLog; }
const std::vector<std::string> &Server::HostErrors() const { return state_->hostErrors; }
const std::vector<std::string> &Server::ServerCommands() const { return state_->serverCommands; }
const std::vector<std::string> &Server::RejectedServerCommands() const { return state_->rejectedCommands; }
const std::vector<std::string> &Server::ExecutedCommands() const { return state_->executedCommands; }
const std::vector<std::string> &Server::Kicks() const { return state_->kicks; }

const char *Server::CvarString(const std::string &name) const {
    cvar_t *cvar = FindEngineCvar(*state_, name);
    // Null means that there is no such cvar, which keeps it apart from a cvar whose value is
    // empty.
    return cvar != nullptr ? cvar->string : nullptr;
}

// Each entry is compared without regard to case, so a command is found however the caller spells
// it.
bool Server::CommandExists(const std::string &name) const {
    for (const auto &entry : state_->commands)
        if (EqualNoCase(entry.first, name))
            return true;
    return false;
}

const std::vector<HookCall> &Server::HookCalls() const { return state_->hookCalls; }
// Clear before the action under test, so that the record holds only what that action caused.
void Server::ClearHookCalls() { state_->hookCalls.clear(); }
const std::vector<std::string> &Server::GameEvents() const { return state_->gameEvents; }
void Server::ClearGameEvents() { state_->gameEvents.clear(); }

int Server::QueryResult() const { return state_->plugin.queryResult; }
int Server::AttachResult() const { return state_->plugin.attachResult; }
int Server::DetachResult() const { return state_->plugin.detachResult; }
const META_FUNCTIONS &Server::Getters() const { return state_->plugin.getters; }
const DLL_FUNCTIONS &Server::PreTable() const { return state_->plugin.preTable; }
const DLL_FUNCTIONS &Server::PostTable() const { return state_->plugin.postTable; }
const enginefuncs_t &Server::EnginePreTable() const { return state_->plugin.enginePreTable; }
const enginefuncs_t &Server::EnginePostTable() const { return state_->plugin.enginePostTable; }
// The address of the same table that PreTable returns, for checks that depend on identity and not
// on content.
const DLL_FUNCTIONS *Server::PreTableAddress() const { return &state_->plugin.preTable; }
const plugin_info_t *Server::PluginInfoAddress() const { return state_->plugin.info; }
const PluginInfoText &Server::PluginInfo() const { return state_->plugin.infoText; }
// This getter and the two after it return writable references: a change made through them alters
// the running state directly.
meta_globals_t &Server::MetaGlobals() { return state_->plugin.globals; }
enginefuncs_t &Server::PluginEngineTable() { return state_->plugin.engineTable; }
globalvars_t &Server::Globals() { return state_->globals; }

int Server::PlaySoundCalls() const { return state_->playSoundCalls; }
const std::vector<SoundCall> &Server::Sounds() const { return state_->sounds; }

std::optional<SoundCall> Server::LastSound() const {
    // Nothing is returned when no sound was played, and also when recordSounds was off during the
    // calls, so PlaySoundCalls is the better test of whether any call happened.
    if (state_->sounds.empty())
        return std::nullopt;
    return state_->sounds.back();
}

// This and the next two ask free functions and use nothing from this server's state.
std::array<uint8_t, 5> Server::PlaySoundBytes() const { return CurrentPlaySoundBytes(); }
std::array<uint8_t, 5> Server::PlaySoundOriginalBytes() const { return OriginalPlaySoundBytes(); }
PlaySoundRoutine Server::PlaySoundAddress() const { return EnginePlaySoundEntry(); }
// The live record, which must exist when this is called; RecordEngineSound reads its player and
// step fields from it.
playermove_t &Server::MoveRecord() { return *state_->move; }

std::string Server::RootDirectory() const { return state_->root; }
std::string Server::PluginDirectory() const { return state_->pluginDirectory; }
std::string Server::PluginCopyPath() const { return state_->plugin.copyPath; }
std::string Server::ReportedPluginPath() const { return state_->reportedPath; }
std::string Server::EngineModule() const { return state_->engineModulePath; }

std::vector<std::string> Server::LogFiles() const {
    std::vector<std::string> files;
    std::error_code error;
    fs::path logs = fs::path(state_->pluginDirectory) / "logs";
    // The error_code overload turns a missing directory into an empty list instead of an
    // exception.
    if (!fs::is_directory(logs, error))
        return files;
    // The walk does not go into subdirectories, so the files under logs/traces are left out here
    // and come from TraceFiles.
    for (const auto &entry : fs::directory_iterator(logs, error))
        if (entry.is_regular_file(error))
            files.push_back(entry.path().string());
    // Directory order is unspecified. Sorting by path makes the result repeatable and fixes the
    // order in which LogText joins the files.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> Server::TraceFiles() const {
    std::vector<std::string> files;
    std::error_code error;
    const fs::path traces = fs::path(state_->pluginDirectory) / "logs" / "traces";
    if (!fs::is_directory(traces, error))
        return files;
    for (const auto &entry : fs::directory_iterator(traces, error))
        if (entry.is_regular_file(error))
            files.push_back(entry.path().string());
    // Sorted for the same reason as in LogFiles.
    std::sort(files.begin(), files.end());
    return files;
}

std::string Server::LogText() const {
    std::string text;
    for (const std::string &file : LogFiles())
        text += ReadWholeFile(file);
    return text;
}

std::vector<std::string> Server::LogLines() const { return SplitLines(LogText()); }

std::string Server::InfoBuffer(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    // An empty string stands for an invalid slot. The result is a copy, so later changes to the
    // buffer do not show in it.
    return client != nullptr ? client->userInfo : "";
}

std::string Server::InfoValue(int slot, const std::string &key) const {
    ClientSlot *client = Slot(*state_, slot);
    if (client == nullptr)
        return "";
    // As large as a whole info buffer, so no value in it can be cut short. The returned
    // std::string is built while this local array still exists.
    char value[kInfoBufferSize];
    return InfoValueForKey(client->userInfo, key.c_str(), value, sizeof(value));
}

std::string Server::EngineName(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    // The engine's own record, which may be shorter than the name in the info buffer.
    return client != nullptr ? client->name : "";
}

std::string Server::NetName(int slot) const {
    edict_t *entity = ClientEdict(slot);
    // Reads the name as the game does, by adding the entity's offset to the string base. Comparing
    // it with EngineName shows whether the entity still points at the slot's record.
    return entity != nullptr ? std::string(state_->globals.pStringBase + entity->v.netname) : std::string();
}

edict_t *Server::Edict(int index) const {
    ServerState &s = *state_;
    // Unlike ClientEdict, this accepts index 0 and entities beyond the client slots. The bound is
    // maxEntities and not EdictCount, so an edict that is not in use can be returned.
    if (s.edicts == nullptr || index < 0 || index >= s.maxEntities)
        return nullptr;
    return &s.edicts[index];
}

int Server::EdictCount() const { return state_->edictCount; }

std::string ReadWholeFile(const std::string &path) {
    // Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an
    // empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Carriage returns are dropped wherever they stand and blank lines are kept: "a\r\n\nb" gives "a",
// "" and "b".
std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    // Text after the last newline still counts as a line, but a closing newline adds no empty one:
    // "a\n" gives just "a".
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace sim
