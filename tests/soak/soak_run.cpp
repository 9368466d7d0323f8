// soak_run: a long randomized run of the built plugin in the simulated server.
//
// 32 client slots over hours of game time: connects, disconnects, map changes, renames
// (also in quick bursts), deaths, ping and loss, speed factors and teleports, pcw_cvar
// changes, detach and re-attach. After every frame and every action it checks what is
// observable from outside the plugin:
//   - every log line has a known shape; the settings summary shows the settings as set;
//   - report and ban lines name a player in the game, alive, with a good connection, with
//     a warning count inside the range the settings allow at that moment;
//   - every queued command is a template with the placeholder replaced by the user id of
//     a player in the game (the one the ban line names);
//   - every hook leaves MRES_IGNORED, MRES_SUPERCEDE only for a name change it undid, and
//     an undone name stays the old one;
//   - PM_PlaySound holds its own first bytes whenever the jump should be out (after every
//     deactivation and detach) and E9 + a displacement into the plugin while it is in;
//   - every footstep the game plays reaches the engine's routine;
//   - the plugin prints nothing on the console but what the operator asked for;
//   - the host sees no error (nothing that would stop a real server).
// The run is fixed by its seed; a failure prints the seed and the step, and
// `soak_run --seed S --steps N` plays the same run again.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sim/server/internal.h"
#include "sim/server/server.h"
#include "soak_model.h"

namespace {

using soak::Random;
using soak::Settings;

// Slots are numbered 1 to 32; 0 means "no slot" throughout. Names carry the slot as two digits,
// and the Changelevel check in ProcessLogLine spells out maxplayers "32", so a change here has to
// be made there too.
constexpr int kSlots = 32;
// Game time added for one frame on an active map. The --hours limit is measured with it: one hour
// is 360000 such frames.
constexpr double kFrameSeconds = 0.01;

const char *const kMaps[] = {"de_dust2", "cs_office", "de_inferno", "de_nuke", "de_aztec", "cs_italy"};
// Name texts that try the log's formatting: per cent signs, brackets and bars of the line
// format itself, a long name the engine cuts, blanks the engine trims.
const char *const kNames[] = {"Alpha",        "Bravo Two",
                              "100%",         "%s%n%x%p",
                              "[x] | y",      "Warn[9] | Ping[1]",
                              "J\xC3\xA4ger", "a very long player name that the engine cuts",
                              "Zulu ",        "dot.dot"};

// A negative limit means no limit. Limits can be combined, and the first one reached ends the run.
struct Options {
    uint64_t seed = 1;
    long long steps = -1;  // exact number of steps
    double hours = -1.0;   // game time to play
    double seconds = -1.0; // wall time limit
    bool verbose = false;
};

// Both counters restart when the player enters and, for every slot, when a map starts.
// CheckVerdictLine takes them as the top of the range for the warning count of a ban line, so they
// may count too much but not too little.
struct SlotModel {
    long framesInGame = 0; // frames since the player last entered: an upper bound of step warnings
    int renames = 0;       // renames since the player last entered: an upper bound of name warnings
};

// Plays random actions on the server while keeping its own model of what the plugin should do,
// mainly settings_, slots_ and the patch flags. The checks compare log, console, commands and code
// bytes with that model. The random choices made here draw from random_, so adding, removing or
// reordering a draw changes what an old seed plays.
class Soak {
  public:
    explicit Soak(const Options &options) : options_(options), random_(options.seed) {}
    int Run();

  private:
    // Since this does not return, code after a failed Check is not reached. Callers rely on that
    // when they index a list or open an optional right after checking it.
    [[noreturn]] void Fail(const std::string &what);
    // The message is built before the call, even when the condition holds. It must therefore be
    // valid to build on success too, which is why some callers test for an empty list inside the
    // message.
    void Check(bool condition, const std::string &what) {
        if (!condition)
            Fail(what);
    }

    // Actions.
    void Step();
    void Attach(bool first);
    void Detach();
    void RefusedDetach();
    void ChangeMap(bool pause);
    void ConnectOne();
    void EnterOne();
    void RenameOne(int count);
    void CvarChange();
    void CvarUsage();
    void Info();
    void Frames(int count);

    // Observations.
    void CheckAfterAction();
    void CheckVerdicts();
    void CheckHooks();
    void CheckPatch();
    void CheckHost();
    void ExpectPrints(const std::vector<std::string> &expected, const char *what);
    std::vector<std::string> ReadLogLines();
    void ProcessLogLine(const std::string &line, std::vector<std::pair<soak::VerdictLine, int>> *bans);
    void CheckVerdictLine(const soak::VerdictLine &line, int slot);
    int SlotOfName(const std::string &name) const;
    bool GoodConnection(int slot) const;
    int StepSoundsTotal() const;
    std::string WriteConfig(bool full);

    int RandomSlot(bool (Soak::*wanted)(int) const);
    bool IsFree(int slot) const { return !server_->ClientConnected(slot); }
    // Connected but not yet in the game; EnterOne picks from these.
    bool IsWaiting(int slot) const { return server_->ClientConnected(slot) && !server_->ClientInGame(slot); }
    bool IsInGame(int slot) const { return server_->ClientInGame(slot); }
    bool IsConnected(int slot) const { return server_->ClientConnected(slot); }
    std::string NameFor(int slot);

    Options options_;
    Random random_;
    std::unique_ptr<sim::Server> server_;
    // The model of the plugin's settings, changed by WriteConfig, Attach and CvarChange. A
    // pcw_cvar change made while the plugin is detached touches this model all the same; the next
    // attach writes every setting to the config, which brings both together again.
    Settings settings_;
    // Indexed by slot number, so element 0 stays unused.
    SlotModel slots_[kSlots + 1];
    long long step_ = 0;
    long long frames_ = 0;
    // Counts frames on an active map only, so a pause between maps does not bring the --hours
    // limit closer.
    double gameSeconds_ = 0.0;
    std::string mapName_;

    // What the plugin should be doing with PM_PlaySound.
    bool armedMap_ = false;       // the plugin was attached when the current map was activated
    bool patchInstalled_ = false; // its pfnPM_Move hook has run since that activation
    int32_t jumpDisplacement_ = 0;

    // Log reading.
    std::string logPath_;
    // Bytes of logPath_ already read; the next read starts here.
    uintmax_t logOffset_ = 0;
    // Read position per log file, kept across loads. A re-attach that appends to an earlier file
    // goes on from there instead of checking the old lines against new settings.
    std::map<std::string, uintmax_t> logOffsets_;
    // The start of a line whose line feed has not been written yet.
    std::string logRemainder_;
    bool logFileFresh_ = false; // the next line is the first of its file
    // Summary lines still due. While it is above 0, a log line is compared word for word with the
    // next expected one and is not parsed.
    int summaryLeft_ = 0;
    std::vector<std::string> summaryExpected_;
    // Set while Attach reads the start-up lines: such lines are accepted only then, and the log is
    // looked for even with debug 0.
    bool inAttach_ = false;
    // Name of the map being started, empty at other times, so that a stray Changelevel line fails.
    std::string changelevelExpected_;
    int changelevelSeen_ = 0;
    int startupLinesSeen_ = 0;

    // Number of queued commands already checked. The server's list is taken to grow at its end, so
    // the new ones start at this index.
    size_t commandsSeen_ = 0;
    // Number of Metamod error lines accounted for. RefusedDetach raises it for the refusal it
    // provokes; any further line makes CheckHost fail.
    size_t logErrorsSeen_ = 0;
    size_t metamodLogSeen_ = 0;
    int loadedBuild_ = -1;

    // Statistics for the closing line.
    long long punishments_ = 0, reports_ = 0, attaches_ = 0, maps_ = 0, renamesUndone_ = 0;
};

// Reports the failure and ends the process with code 1. The step is counted before it is played,
// so --steps with the printed number includes the failing one. A failure during the set-up prints
// 0, and a run with --steps 0 still goes through that set-up.
void Soak::Fail(const std::string &what) {
    std::fprintf(stderr,
                 "soak: FAILED at step %lld (frame %lld, game time %.2f s, seed %" PRIu64 "): %s\n"
                 "soak: reproduce with: soak_run --seed %" PRIu64 " --steps %lld\n",
                 step_, frames_, server_ ? server_->Time() : 0.0, options_.seed, what.c_str(), options_.seed, step_);
    if (server_)
        std::fprintf(stderr, "soak: the game tree is kept at %s\n", server_->RootDirectory().c_str());
    // _Exit runs no destructors and need not flush streams, so the message is pushed out first.
    std::fflush(stderr);
    std::_Exit(1); // leave the game tree for a look
}

// Gathers the slots for which the given test holds and draws one of them. With no candidate it
// returns 0 and takes no random number; callers must treat 0 as "nothing to do".
int Soak::RandomSlot(bool (Soak::*wanted)(int) const) {
    int candidates[kSlots];
    int count = 0;
    for (int slot = 1; slot <= kSlots; ++slot)
        if ((this->*wanted)(slot))
            candidates[count++] = slot;
    return count == 0 ? 0 : candidates[random_.Below(count)];
}

// Every name begins with its slot, so a log line tells whose it is.
std::string Soak::NameFor(int slot) {
    // Two digits, the underscore and the end mark fit easily. Slot 7 may get "07_Alpha". The
    // prefix stands in front, so it survives when the engine cuts a long name, and two slots
    // cannot share a name.
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d_", slot);
    return prefix + std::string(kNames[random_.Below(static_cast<int>(sizeof kNames / sizeof kNames[0]))]);
}

// Reads the slot back from a name made by NameFor: "07_Bravo Two" gives 0 * 10 + 7 = 7. A name
// without the prefix, or with a number outside 1 to 32 such as "33_x", gives 0.
int Soak::SlotOfName(const std::string &name) const {
    if (name.size() < 3 || name[2] != '_' || name[0] < '0' || name[0] > '9' || name[1] < '0' || name[1] > '9')
        return 0;
    const int slot = (name[0] - '0') * 10 + (name[1] - '0');
    return slot >= 1 && slot <= kSlots ? slot : 0;
}

// The distance from a positive value to the next float at its magnitude (24-bit significand).
double FloatStep(double value) {
    // For 1000, frexp gives 0.9765625 * 2^10, so the step is 2^(10 - 24) = 2^-14, about 0.00006.
    int exponent = 0;
    std::frexp(value, &exponent);
    return std::ldexp(1.0, exponent - 24);
}

// Whether a wait time as a verdict line shows it (one decimal) can come from the plugin by
// `now`: it stores float(t) + w as a float, for a game time t no later than now and a wait
// setting w no larger than the top of its range. The game time as a float is at most half a
// float step above now; the float sum at most one float step above the exact sum (one step,
// not half: room for the rounding of this double arithmetic, far below a float step); the
// one decimal adds at most half a tenth. Compared in tenths, as the line shows them.
bool WaitTimeFits(double shown, double now, const char *setting) {
    // Stays 0 if the table has no such setting, which leaves the game time alone as the limit.
    double top = 0.0;
    for (const soak::SettingInfo &info : soak::SettingTable())
        if (std::strcmp(info.name, setting) == 0)
            top = info.max;
    // Example with now 100 and a top of 5: a float step here is 2^-17, about 0.0000076, so the
    // highest stored value is about 105.0000114. A shown 105.0 passes with 1049.5 <= 1050.0001,
    // while 105.1 fails with 1050.5.
    const double latestTime = now + FloatStep(now) / 2.0;
    const double exactSum = latestTime + top;
    const double highestStored = exactSum + FloatStep(exactSum);
    // Rounding to whole tenths removes the error of reading a decimal such as 12.3, which a double
    // cannot hold exactly.
    const double shownTenths = static_cast<double>(std::llround(shown * 10.0));
    return shown >= 0.0 && shownTenths - 0.5 <= highestStored * 10.0;
}

// A ping of 1 to 499 without loss counts as good. Verdicts must name such players only, and the
// ping and loss action in Step draws its bad values from just outside both ends.
bool Soak::GoodConnection(int slot) const {
    const sim::ClientSlot &client = server_->State().clients[slot];
    return client.ping >= 1 && client.ping <= 499 && client.loss <= 0;
}

// Sum of the footstep counters over all slots. Only the difference between two calls matters;
// Frames takes it across a single server frame.
int Soak::StepSoundsTotal() const {
    unsigned total = 0;
    for (int slot = 1; slot <= kSlots; ++slot)
        total += server_->State().clients[slot].stepCounter;
    return static_cast<int>(total);
}

// ---- The run ----

int Soak::Run() {
    // Queued commands wait until Frames runs them. If they ran at once, a command that removes a
    // player would act before the ban line naming that player is compared with the server's state.
    sim::ServerOptions serverOptions;
    serverOptions.executeQueuedCommands = false; // run here, after the commands are checked
    serverOptions.recordSounds = false;          // counted, not kept: hours of footsteps
    server_ = std::make_unique<sim::Server>(serverOptions);
    Check(server_->LastError().empty(), "server: " + server_->LastError());

    const auto start = std::chrono::steady_clock::now();
    // The plugin is attached before the first map starts, so that this map is activated with the
    // plugin present and the jump is expected in it.
    Attach(true);
    ChangeMap(false);
    // Makes 20 to 32 connect attempts; about one waiting player in five is then left outside the
    // game for EnterOne to bring in later.
    for (int i = random_.Between(20, kSlots); i > 0; --i)
        ConnectOne();
    for (int slot = 1; slot <= kSlots; ++slot)
        if (IsWaiting(slot) && random_.Chance(80)) {
            server_->Enter(slot);
            slots_[slot] = SlotModel{};
        }
    CheckAfterAction();

    // The limits are tested between steps, so a step once begun is finished and the time limits
    // can be overrun by its length.
    for (;;) {
        if (options_.steps >= 0 && step_ >= options_.steps)
            break;
        if (options_.hours >= 0 && gameSeconds_ >= options_.hours * 3600.0)
            break;
        if (options_.seconds >= 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= options_.seconds)
            break;
        // Counted before it is played, so that Fail can print a number that reproduces the
        // failure.
        ++step_;
        Step();
        if (options_.verbose && step_ % 1000 == 0)
            std::printf("soak: step %lld, %.0f s of game time\n", step_, gameSeconds_);
    }

    // The last detach is checked like any other, including that PM_PlaySound holds its own bytes
    // again.
    if (server_->PluginRunning())
        Detach();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "soak: seed %" PRIu64 ": %lld steps, %lld frames, %.0f s of game time (%.1f h) in %.1f s; "
        "%lld attaches, %lld maps, %lld punishments, %lld reports, %lld name changes undone: all invariants held\n",
        options_.seed, step_, frames_, gameSeconds_, gameSeconds_ / 3600.0, wall, attaches_, maps_, punishments_,
        reports_, renamesUndone_);
    return 0;
}

// One step is a weighted random action, the checks on what it caused, and then 1 to 300 frames of
// play.
void Soak::Step() {
    // Without the plugin, four steps in ten attach it again. The others play a normal action, so
    // the server also runs for a while with the plugin gone.
    if (!server_->PluginLoaded()) {
        if (random_.Chance(40)) {
            Attach(false);
            return;
        }
    }
    // Keep the server busy: more connects while it is empty, more leaving while it is full.
    int inGame = 0;
    for (int slot = 1; slot <= kSlots; ++slot)
        inGame += IsInGame(slot) ? 1 : 0;
    struct Weighted {
        int weight;
        int action;
    };
    // A weight is a share of the total, not a percentage. With fewer than 24 players in the game
    // the weights add up to 99 and a connect has 20 of them; with 24 to 28 players they add up to
    // 85 and it has 6.
    const Weighted table[] = {
        {inGame < 24 ? 20 : 6, 0}, // connect
        {10, 1},                   // enter
        {inGame > 28 ? 8 : 3, 2},  // disconnect
        {10, 3},                   // rename
        {2, 4},                    // rename burst
        {14, 5},                   // movement
        {3, 6},                    // teleport
        {3, 7},                    // kill
        {3, 8},                    // revive
        {5, 9},                    // ping and loss
        {2, 10},                   // another user-info key
        {6, 11},                   // pcw_cvar change
        {1, 12},                   // pcw_cvar usage
        {1, 13},                   // pcw_info
        {1, 14},                   // map change
        {1, 15},                   // map end, a pause, a new map
        {1, 16},                   // detach
        {1, 17},                   // refused detach
        {12, 18},                  // frames only
    };
    int total = 0;
    for (const Weighted &entry : table)
        total += entry.weight;
    int pick = random_.Below(total);
    int action = 18;
    // Walks the table, taking each weight off the pick until it falls inside one. With few
    // players, a pick of 32 becomes 12 after connect and 2 after enter, and 2 < 3 selects
    // disconnect.
    for (const Weighted &entry : table) {
        if (pick < entry.weight) {
            action = entry.action;
            break;
        }
        pick -= entry.weight;
    }

    // Drawn for every action, even one that does not use it. Moving the draw into the cases would
    // change the sequence of random numbers and with it the run of each seed.
    const int slot = RandomSlot(&Soak::IsInGame);
    switch (action) {
    case 0:
        ConnectOne();
        break;
    case 1:
        EnterOne();
        break;
    case 2:
        if (int leaving = RandomSlot(&Soak::IsConnected))
            server_->Disconnect(leaving);
        break;
    case 3:
        RenameOne(1);
        break;
    case 4:
        RenameOne(random_.Between(3, 12));
        break;
    case 5:
        if (slot != 0) {
            // A repeated entry is a likelier one: Run has two chances in ten, and the normal speed
            // 1.0 below has five in thirteen.
            static const sim::MoveStyle kStyles[] = {
                sim::MoveStyle::Stand,    sim::MoveStyle::Run,    sim::MoveStyle::Run,  sim::MoveStyle::Walk,
                sim::MoveStyle::Duck,     sim::MoveStyle::Ladder, sim::MoveStyle::Wade, sim::MoveStyle::Jump,
                sim::MoveStyle::HoldJump, sim::MoveStyle::Air};
            static const double kSpeeds[] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.25, 1.5, 2.0, 3.0, 5.0, 10.0, 20.0, 100.0};
            const auto style = kStyles[random_.Below(static_cast<int>(sizeof kStyles / sizeof kStyles[0]))];
            const double speed = kSpeeds[random_.Below(static_cast<int>(sizeof kSpeeds / sizeof kSpeeds[0]))];
            // Mostly the length of one server frame; otherwise a move that is shorter or longer
            // than the frame.
            const int msec = random_.Chance(85) ? 10 : random_.Between(1, 50);
            server_->Face(slot, static_cast<float>(random_.Below(360)));
            server_->Move(slot, style, speed, msec);
        }
        break;
    case 6:
        if (slot != 0)
            server_->Teleport(slot, static_cast<float>(random_.Between(-4000, 4000)),
                              static_cast<float>(random_.Between(-4000, 4000)), 36.0f);
        break;
    case 7:
        if (slot != 0)
            server_->Kill(slot);
        break;
    case 8:
        if (slot != 0)
            server_->Revive(slot);
        break;
    case 9:
        if (int who = RandomSlot(&Soak::IsConnected)) {
            // A bad connection always gets a ping just below or above the good range, and in half
            // of the cases loss as well.
            const bool bad = random_.Chance(25);
            const int ping = bad ? (random_.Chance(50) ? random_.Between(-5, 0) : random_.Between(500, 999))
                                 : random_.Between(1, 499);
            const int loss = bad && random_.Chance(50) ? random_.Between(1, 20) : 0;
            server_->SetNetStats(who, ping, loss);
        }
        break;
    case 10:
        // A user-info change that leaves the name alone, so it is not counted as a rename.
        if (int who = RandomSlot(&Soak::IsConnected))
            server_->SetUserInfo(who, "model", random_.Chance(50) ? "gign" : "arctic");
        break;
    case 11:
        CvarChange();
        break;
    case 12:
        CvarUsage();
        break;
    case 13:
        Info();
        break;
    case 14:
        ChangeMap(false);
        break;
    case 15:
        ChangeMap(true);
        break;
    case 16:
        if (server_->PluginRunning())
            Detach();
        break;
    case 17:
        if (server_->PluginRunning())
            RefusedDetach();
        break;
    default:
        break;
    }
    // Must come before Frames, which begins by running the queued commands: a command caused by
    // the action is checked while its player is still there.
    CheckAfterAction();
    Frames(random_.Chance(70) ? random_.Between(1, 60) : random_.Between(60, 300));
}

// ---- Actions ----

std::string Soak::WriteConfig(bool full) {
    std::string text = "; written by the soak run\n[General Options]\n";
    // Each setting goes into the file and into settings_ from the same text. A partial config
    // leaves out about six settings in ten, which is sound only on the first load, when a setting
    // not named is known to hold its default.
    for (const soak::SettingInfo &info : soak::SettingTable()) {
        if (!full && random_.Chance(60))
            continue;
        std::string value = info.kind == soak::SettingKind::Text ? soak::RandomTemplate(random_, false)
                                                                 : soak::RandomValue(random_, info);
        // Debug 0 would leave nothing to check in the log, so most configs force 1 or 2.
        if (std::strcmp(info.name, "debug") == 0 && random_.Chance(70))
            value = random_.Chance(60) ? "2" : "1"; // mostly a log to read
        const std::string line = std::string(info.name) + " = " + value;
        Check(soak::ApplySettingPair(settings_, line), "the soak's own config line is refused: " + line);
        text += line + "\n";
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // plugin is loaded.
    std::ofstream(server_->PluginDirectory() + "config.ini", std::ios::binary) << text;
    return text;
}

void Soak::Attach(bool first) {
    // A fresh library holds the defaults; a re-attached one may still hold the last load's
    // values (the system may keep the library mapped), so later configs set every setting.
    if (first)
        settings_ = Settings{};
    // Only the first load may go without a config file.
    const bool withConfig = !first || random_.Chance(85);
    if (withConfig)
        WriteConfig(!first || random_.Chance(50));
    else
        std::filesystem::remove(server_->PluginDirectory() + "config.ini");
    // The model expects at most 63 characters of this template after a load. The cut has to come
    // before SummaryLines, and ban commands are compared with the cut text too.
    settings_.pcw_ban = settings_.pcw_ban.substr(0, 63);

    Check(server_->Load(first ? PT_STARTUP : PT_ANYTIME), "load: " + server_->LastError());
    ++attaches_;
    // Until the next map starts, CheckPatch therefore expects PM_PlaySound to hold its own bytes.
    armedMap_ = false; // a map already running was activated without the plugin
    patchInstalled_ = false;

    // Console: the "Loaded" line, then the configuration result.
    const std::vector<std::string> &prints = server_->ServerPrints();
    Check(prints.size() == 2, "attach printed " + std::to_string(prints.size()) + " console lines, expected 2");
    static const std::regex loaded(
        R"re(^\[PCW\] Loaded: Version 1\.0 Build (HLDS|ReHLDS) version defined (Windows|Linux) "([0-9]+)"\.\n$)re");
    std::smatch match;
    Check(std::regex_match(prints[0], match, loaded), "attach console line: " + prints[0]);
    const int build = std::atoi(match[3].str().c_str());
    // The same library is loaded each time, so its build number must not change; -1 stands for no
    // load yet.
    Check(loadedBuild_ < 0 || build == loadedBuild_, "the build number changed between loads: " + prints[0]);
    loadedBuild_ = build;
    Check(prints[1] == (withConfig ? "[PCW] Loaded: Config Read.\n" : "[PCW] Error: Config Fail.\n"),
          "attach console line: " + prints[1]);
    server_->ClearConsole();

    // Log: the configuration result, the "Loaded" line and the summary, as the level allows.
    logPath_.clear(); // named again by this load
    // The summary expected is built from the settings just loaded and must be ready before the
    // lines are read, because ProcessLogLine compares against it.
    inAttach_ = true;
    startupLinesSeen_ = 0;
    summaryExpected_ = soak::SummaryLines(settings_);
    const std::vector<std::string> lines = ReadLogLines();
    for (const std::string &line : lines)
        ProcessLogLine(line, nullptr);
    inAttach_ = false;
    // With debug 0 no line is due, with 1 the configuration result and the "Loaded" line, from 2
    // on also the "Settings: -> " heading. The summary lines under that heading are not counted
    // here.
    const int expectedStartup = settings_.debug == 0 ? 0 : (settings_.debug >= 2 ? 3 : 2);
    Check(startupLinesSeen_ == expectedStartup, "start-up wrote " + std::to_string(startupLinesSeen_) +
                                                    " log lines of its own, expected " +
                                                    std::to_string(expectedStartup));
    Check(summaryLeft_ == 0, "the settings summary is cut short");
    CheckAfterAction();
}

void Soak::Detach() {
    static const PL_UNLOAD_REASON kReasons[] = {PNL_NULL,       PNL_INI_DELETED, PNL_FILE_NEWER, PNL_COMMAND,
                                                PNL_CMD_FORCED, PNL_DELAYED,     PNL_PLUGIN,     PNL_RELOAD};
    const PL_UNLOAD_REASON reason = kReasons[random_.Below(static_cast<int>(sizeof kReasons / sizeof kReasons[0]))];
    // Both are moments at which the plugin must agree to leave; RefusedDetach uses one at which it
    // must not.
    const PLUG_LOADTIME now = random_.Chance(50) ? PT_ANYTIME : PT_CHANGELEVEL;
    CheckVerdicts();
    Check(server_->Detach(now, reason) == 1, "detach refused");
    Check(!server_->PluginLoaded(), "the library stayed loaded after detach");
    // A jump left behind would lead into a library that is no longer loaded.
    Check(server_->PlaySoundBytes() == server_->PlaySoundOriginalBytes(),
          "PM_PlaySound does not hold its own bytes after detach");
    armedMap_ = false;
    patchInstalled_ = false;
    CheckAfterAction();
}

// Asks for a detach at a moment when the plugin must refuse, and checks that nothing changed but
// one line in Metamod's error log.
void Soak::RefusedDetach() {
    const auto before = server_->PlaySoundBytes();
    Check(server_->Detach(PT_ANYPAUSE, PNL_COMMAND) == 0, "detach at PT_ANYPAUSE was allowed");
    Check(server_->PluginRunning(), "a refused detach stopped the plugin");
    Check(server_->PlaySoundBytes() == before, "a refused detach changed PM_PlaySound");
    const auto &errors = server_->LogErrors();
    Check(errors.size() == logErrorsSeen_ + 1 && errors.back().text == "Can't unload plugin right now",
          "a refused detach did not say so once in Metamod's error log");
    Check(errors.back().plugin == server_->PluginInfoAddress(), "the refusal names another plugin id");
    // Accepts the expected refusal and whatever Metamod noted about it; without this the next
    // CheckHost would report them as errors.
    logErrorsSeen_ = errors.size();
    metamodLogSeen_ = server_->MetamodLog().size();
}

void Soak::ChangeMap(bool pause) {
    // Verdicts still unread must be checked while their players are in the game, since ending the
    // map may change that.
    CheckVerdicts();
    if (server_->MapActive()) {
        server_->EndMap();
        Check(server_->PlaySoundBytes() == server_->PlaySoundOriginalBytes(),
              "PM_PlaySound does not hold its own bytes after the map ended");
        armedMap_ = false;
        patchInstalled_ = false;
        CheckAfterAction();
        // Frames without an active map, in which the plugin must stay just as quiet.
        if (pause)
            Frames(random_.Between(1, 20));
    }
    mapName_ = kMaps[random_.Below(static_cast<int>(sizeof kMaps / sizeof kMaps[0]))];
    // Set before the map starts, because the Changelevel line written then is checked against it
    // in the CheckVerdicts call below.
    changelevelExpected_ = mapName_;
    changelevelSeen_ = 0;
    server_->StartMap(mapName_, kSlots);
    ++maps_;
    // Only a plugin that is running at the activation gets to install its jump on this map. The
    // jump itself is expected later, once the pfnPM_Move hook has run.
    armedMap_ = server_->PluginRunning();
    patchInstalled_ = false;
    Check(server_->PlaySoundBytes() == server_->PlaySoundOriginalBytes(),
          "PM_PlaySound is patched before the first movement of the map");
    for (int slot = 1; slot <= kSlots; ++slot)
        slots_[slot] = SlotModel{};
    CheckVerdicts();
    const int expected = server_->PluginRunning() && settings_.debug >= 1 ? 1 : 0;
    Check(changelevelSeen_ == expected, "the map change wrote " + std::to_string(changelevelSeen_) +
                                            " Changelevel lines, expected " + std::to_string(expected));
    changelevelExpected_.clear();
}

void Soak::ConnectOne() {
    const int slot = RandomSlot(&Soak::IsFree);
    if (slot == 0 || !server_->MapActive())
        return;
    sim::ClientSetup setup;
    // About one connect in seven draws from the wider range of 0 to 700, so some players arrive
    // with a bad connection.
    setup.ping = random_.Chance(85) ? random_.Between(5, 200) : random_.Between(0, 700);
    setup.loss = random_.Chance(90) ? 0 : random_.Between(1, 5);
    if (random_.Chance(5))
        setup.gameRejects = "Server is full";
    server_->Connect(slot, NameFor(slot), setup);
}

void Soak::EnterOne() {
    if (int slot = RandomSlot(&Soak::IsWaiting)) {
        server_->Enter(slot);
        slots_[slot] = SlotModel{};
    }
}

// Renames one player count times, checking after each change. More than one makes a burst, with a
// few frames between the names.
void Soak::RenameOne(int count) {
    const int slot = RandomSlot(&Soak::IsConnected);
    if (slot == 0)
        return;
    // The frames inside a burst run queued commands, which may remove the player, so the
    // connection is tested again each time.
    for (int i = 0; i < count && server_->ClientConnected(slot); ++i) {
        const std::string before = server_->NetName(slot);
        server_->ClearHookCalls();
        server_->Rename(slot, NameFor(slot));
        // Counted even if the new name equals the old one or the change is undone, and before the
        // check below, where a ban line caused by this very change is measured against the count.
        ++slots_[slot].renames;
        const std::vector<sim::HookCall> &calls = server_->HookCalls();
        const sim::HookCall *pre = nullptr;
        for (const sim::HookCall &call : calls)
            if (call.event == "ClientUserInfoChanged" && call.phase == sim::HookPhase::Pre)
                pre = &call;
        if (server_->PluginRunning())
            Check(pre != nullptr, "a name change did not reach the plugin's hook");
        if (pre != nullptr && pre->mres == MRES_SUPERCEDE) {
            ++renamesUndone_;
            Check(server_->NetName(slot) == before,
                  "an undone name change still changed the name: " + before + " -> " + server_->NetName(slot));
            const edict_t *entity = server_->ClientEdict(slot);
            Check(entity->v.deadflag == 0 && entity->v.health > 0.0f, "a dead player's name change was undone");
            Check(settings_.ns_enable != 0, "a name change was undone with ns_enable 0");
        }
        // Has to happen before the next rename: a verdict line is compared with the name the
        // player has now.
        CheckAfterAction();
        if (count > 1)
            Frames(random_.Between(2, 60));
    }
}

void Soak::CvarChange() {
    const auto &table = soak::SettingTable();
    const soak::SettingInfo &info = table[static_cast<size_t>(random_.Below(static_cast<int>(table.size())))];
    std::string name = info.name;
    // One name in five is sent in capitals; the model and the console get the same spelling.
    if (random_.Chance(20))
        for (char &c : name)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    const std::string value = soak::RandomValue(random_, info);
    // When the command is refused, the usage text is expected to show the settings as they were
    // before it, so they are copied first.
    Settings before = settings_;
    const bool applied = soak::ApplyCvarCommand(settings_, name, value);
    const std::vector<std::string> usage = soak::UsagePrints(before);
    // The quotes keep an empty value, or one with blanks, a single argument.
    server_->Console("pcw_cvar " + name + " \"" + value + "\"");
    ExpectPrints(applied ? std::vector<std::string>{} : usage, "pcw_cvar with a setting");
}

void Soak::CvarUsage() {
    // None of these forms may change a setting; each must print the usage text with the current
    // values.
    static const char *const kLines[] = {"pcw_cvar", "pcw_cvar debug", "pcw_cvar pcw_speed 3",
                                         "pcw_cvar pcw_warn \"\""};
    const char *line = kLines[random_.Below(static_cast<int>(sizeof kLines / sizeof kLines[0]))];
    server_->Console(line);
    if (server_->PluginRunning())
        ExpectPrints(soak::UsagePrints(settings_), line);
    else
        server_->ClearConsole();
}

void Soak::Info() {
    server_->Console("pcw_info");
    if (!server_->PluginRunning()) {
        server_->ClearConsole();
        return;
    }
    const std::vector<std::string> &prints = server_->ServerPrints();
    // Makes the fixed indexes 0 and 3 below valid.
    Check(prints.size() == 8, "pcw_info printed " + std::to_string(prints.size()) + " lines, expected 8");
    Check(prints[0] == "\n                   [Info]\n\n", "pcw_info header: " + prints[0]);
    Check(prints[3] == "             Version: 1.0\n", "pcw_info version row: " + prints[3]);
    for (const std::string &print : prints)
        Check(!print.empty() && print.back() == '\n', "a pcw_info line without its line feed");
    server_->ClearConsole();
}

// The prints must match in number, order and text. The console is emptied afterwards, so that
// later checks see only new output. Without a running plugin there is nothing to expect and the
// console is just cleared.
void Soak::ExpectPrints(const std::vector<std::string> &expected, const char *what) {
    if (!server_->PluginRunning()) {
        server_->ClearConsole();
        return;
    }
    const std::vector<std::string> &prints = server_->ServerPrints();
    if (prints != expected) {
        std::string text;
        for (const std::string &print : prints)
            text += "[" + print + "]";
        Fail(std::string(what) + ": the console got " + std::to_string(prints.size()) + " prints, expected " +
             std::to_string(expected.size()) + ": " + text.substr(0, 400));
    }
    server_->ClearConsole();
}

void Soak::Frames(int count) {
    for (int i = 0; i < count; ++i) {
        // Running them only now gives a queued command exactly one round of checks between its
        // creation and its effect.
        server_->ExecuteQueuedCommands(); // the commands of the last frame, checked there
        const int soundsBefore = StepSoundsTotal();
        const int playedBefore = server_->PlaySoundCalls();
        // One frame at a time, so that log lines and commands are compared with the state of the
        // very frame that produced them.
        server_->Frames(1);
        ++frames_;
        if (server_->MapActive())
            gameSeconds_ += kFrameSeconds;
        // Raised before the checks below, so that a warning given in this frame is within the
        // limit.
        for (int slot = 1; slot <= kSlots; ++slot)
            if (IsInGame(slot))
                ++slots_[slot].framesInGame;
        // While the jump is in, a footstep passes through the plugin first. Equal counts show that
        // none was swallowed and none played twice.
        const int asked = StepSoundsTotal() - soundsBefore;
        const int played = server_->PlaySoundCalls() - playedBefore;
        Check(asked == played, "the game played " + std::to_string(asked) +
                                   " sounds in a frame, the engine's routine ran " + std::to_string(played) + " times");
        // Every action ends with the console cleared, so anything found here came from the queued
        // commands or the frame itself.
        Check(server_->ServerPrints().empty(), "the plugin printed during a frame: " +
                                                   (server_->ServerPrints().empty() ? "" : server_->ServerPrints()[0]));
        CheckAfterAction();
    }
}

// ---- Observations ----

void Soak::CheckAfterAction() {
    // Must run before CheckPatch: it finds the pfnPM_Move call in the hook record and sets
    // patchInstalled_, which decides what bytes are expected.
    CheckHooks();
    CheckPatch();
    CheckVerdicts();
    CheckHost();
    // Both records are emptied after each round, so the next one sees only new output and hours of
    // play do not pile up in memory.
    server_->ClearConsole();
    server_->ClearGameEvents();
}

void Soak::CheckHost() {
    // This list is not cut down to new entries: a single host error at any time ends the run.
    const auto &errors = server_->HostErrors();
    Check(errors.empty(), errors.empty() ? "" : "host error: " + errors[0]);
    const auto &rejected = server_->RejectedServerCommands();
    Check(rejected.empty(), rejected.empty() ? "" : "the engine refused the server command: " + rejected[0]);
    Check(server_->LogErrors().size() == logErrorsSeen_,
          "Metamod's error log got: " + (server_->LogErrors().empty() ? "" : server_->LogErrors().back().text));
    Check(server_->MetamodLog().size() == metamodLogSeen_,
          "Metamod noted: " + (server_->MetamodLog().empty() ? "" : server_->MetamodLog().back()));
}

void Soak::CheckHooks() {
    for (const sim::HookCall &call : server_->HookCalls()) {
        const bool undo =
            call.event == "ClientUserInfoChanged" && call.phase == sim::HookPhase::Pre && call.mres == MRES_SUPERCEDE;
        Check(call.mres == MRES_IGNORED || undo, "hook " + call.event +
                                                     (call.phase == sim::HookPhase::Pre ? " (pre)" : " (post)") +
                                                     " left mres " + std::to_string(call.mres));
        // The hook may run once per map activation, and only on a map that started with the plugin
        // attached. A second call means it was not switched off after installing the jump.
        if (call.event == "PM_Move") {
            Check(armedMap_ && !patchInstalled_, "the pfnPM_Move hook ran again after the installation");
            patchInstalled_ = true;
        }
    }
    server_->ClearHookCalls();
}

void Soak::CheckPatch() {
    const std::array<uint8_t, 5> bytes = server_->PlaySoundBytes();
    // All three must hold: the plugin runs, it was there when the map started, and the first
    // movement has happened.
    const bool expected = server_->PluginRunning() && armedMap_ && patchInstalled_;
    if (!expected) {
        Check(bytes == server_->PlaySoundOriginalBytes(), "PM_PlaySound is patched while it should not be");
        return;
    }
    // E9 is the x86 near jump: one opcode byte and four bytes of displacement, counted from the
    // instruction after it, hence the 5 added below.
    Check(bytes[0] == 0xE9, "PM_PlaySound does not begin with the jump while patched");
    int32_t displacement;
    std::memcpy(&displacement, &bytes[1], sizeof displacement);
    if (jumpDisplacement_ == 0 || !server_->PluginLoaded())
        jumpDisplacement_ = displacement;
    // The jump lands inside the plugin's image: near one of its exports.
    const uintptr_t target =
        reinterpret_cast<uintptr_t>(server_->PlaySoundAddress()) + 5u + static_cast<uint32_t>(displacement);
    const uintptr_t exported = reinterpret_cast<uintptr_t>(server_->Export("Meta_Query"));
    // The smaller address is taken from the larger, as an unsigned difference cannot go below
    // zero.
    const uintptr_t distance = target > exported ? target - exported : exported - target;
    Check(distance < 8u * 1024u * 1024u, "the jump in PM_PlaySound does not land in the plugin");
}

std::vector<std::string> Soak::ReadLogLines() {
    std::vector<std::string> lines;
    // The path is empty from an attach until a log file is found. With debug 0, outside the
    // attach, the directory is not even searched.
    if (logPath_.empty()) {
        if (settings_.debug == 0 && !inAttach_)
            return lines;
        const std::vector<std::string> files = server_->LogFiles();
        if (files.empty())
            return lines;
        // The file of this load: the newest name (a later day sorts by its own name only; the
        // load names its file once, so the one that grows is the one to follow).
        std::string newest;
        std::filesystem::file_time_type newestTime{};
        for (const std::string &file : files) {
            std::error_code error;
            const auto time = std::filesystem::last_write_time(file, error);
            // On equal times the file listed later wins; a file whose time cannot be read is
            // passed over.
            if (!error && (newest.empty() || time >= newestTime)) {
                newest = file;
                newestTime = time;
            }
        }
        logPath_ = newest;
        // A file not seen before starts at 0, and only then may its next line be the header.
        logOffset_ = logOffsets_[logPath_]; // an earlier load of the same day wrote there too
        logFileFresh_ = logOffset_ == 0;
        logRemainder_.clear();
    }
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(logPath_, error);
    if (error || size == logOffset_)
        return lines;
    Check(size > logOffset_, "the log file shrank");
    // Binary mode, so that positions in the stream agree with the file size in bytes.
    std::ifstream in(logPath_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(logOffset_));
    std::string data(static_cast<size_t>(size - logOffset_), '\0');
    in.read(&data[0], static_cast<std::streamsize>(data.size()));
    logOffset_ = size;
    logOffsets_[logPath_] = size;
    // If the log grows by "abc" with a line feed and then "de", this call returns "abc" and keeps
    // "de"; when "f" and a line feed follow, the next call returns "def".
    data = logRemainder_ + data;
    size_t from = 0;
    for (;;) {
        const size_t end = data.find('\n', from);
        if (end == std::string::npos)
            break;
        std::string line = data.substr(from, end - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        from = end + 1;
    }
    logRemainder_ = data.substr(from);
    return lines;
}

// Sorts a line into one of the known kinds and fails on any other. Ban lines are added to bans
// with their slot, so that CheckVerdicts can pair them with commands; bans is null during the
// start-up, when no ban may appear.
void Soak::ProcessLogLine(const std::string &line, std::vector<std::pair<soak::VerdictLine, int>> *bans) {
    if (summaryLeft_ > 0) {
        // Counted from the end: with 5 expected lines and 3 still due, the index is 2, the third
        // line.
        const std::string &expected = summaryExpected_[summaryExpected_.size() - static_cast<size_t>(summaryLeft_)];
        Check(line == expected, "settings summary line '" + line + "', expected '" + expected + "'");
        --summaryLeft_;
        return;
    }
    const std::optional<std::string> message = soak::LogMessage(line);
    Check(message.has_value(), "a log line without its prefix: " + line);
    // The first line read from a new file uses up the flag, whatever it says, so a header after it
    // is an error.
    const bool first = logFileFresh_;
    logFileFresh_ = false;
    static const std::regex header(
        R"re(^Log file started \(file "cstrike/addons/pacewarden/logs/L_[0-9]{2}_[0-9]{2}_[0-9]{4}\.log"\) )re"
        R"re(\(dir "cstrike"\) \(mod "Counter-Strike 1\.6"\) \(version "1\.0"\)$)re");
    if (message->rfind("Log file started", 0) == 0) {
        Check(first, "a header line inside the log file: " + line);
        Check(std::regex_match(*message, header), "log header: " + line);
        return;
    }
    if (*message == "Loaded: Config Read." || *message == "Error: Config Fail." ||
        message->rfind("Loaded: Version ", 0) == 0 || *message == "Settings: -> ") {
        Check(inAttach_, "a start-up line outside the start-up: " + line);
        static const std::regex loaded(
            R"re(^Loaded: Version 1\.0 Build (HLDS|ReHLDS) version defined (Windows|Linux) "[0-9]+" \(cstrike\)$)re");
        if (message->rfind("Loaded: Version ", 0) == 0)
            Check(std::regex_match(*message, loaded), "log line: " + line);
        if (*message == "Settings: -> ") {
            Check(settings_.debug >= 2, "the settings summary was written at debug " + std::to_string(settings_.debug));
            // From here on the next lines are taken as the summary, as many as the model expects.
            summaryLeft_ = static_cast<int>(summaryExpected_.size());
        }
        ++startupLinesSeen_;
        return;
    }
    if (message->rfind("Changelevel Server", 0) == 0) {
        Check(*message == "Changelevel Server (map \"" + changelevelExpected_ + "\") (maxplayers \"32\")",
              "log line: " + line + " (map " + mapName_ + ")");
        Check(!changelevelExpected_.empty() && settings_.debug >= 1, "a Changelevel line outside a map change");
        ++changelevelSeen_;
        return;
    }
    const std::optional<soak::VerdictLine> verdict = soak::ParseVerdictLine(*message);
    Check(verdict.has_value(), "an unknown log line: " + line);
    const int slot = SlotOfName(verdict->name);
    Check(slot != 0, "a verdict line names no player of ours: " + line);
    CheckVerdictLine(*verdict, slot);
    if (verdict->ban) {
        Check(bans != nullptr, "a ban line at start-up: " + line);
        bans->emplace_back(*verdict, slot);
    }
}

// Compares the line with the server as it is now, which is valid only if nothing has moved on
// since the line was written. That is why the checks follow each action and each single frame.
void Soak::CheckVerdictLine(const soak::VerdictLine &line, int slot) {
    const std::string text = line.kind + (line.ban ? " [BAN]" : " [Debug]") + " for " + line.name;
    Check(server_->ClientInGame(slot), text + ": the player is not in the game");
    Check(line.name == server_->NetName(slot), text + ": the player is called " + server_->NetName(slot));
    const sim::ClientSlot &client = server_->State().clients[slot];
    Check(line.ping == client.ping && line.loss == client.loss, text + ": ping and loss differ from the client's " +
                                                                    std::to_string(client.ping) + "/" +
                                                                    std::to_string(client.loss));
    Check(GoodConnection(slot), text + ": the connection is bad, the verdict should have been forgiven");
    const edict_t *entity = server_->ClientEdict(slot);
    Check(entity->v.deadflag == 0, text + ": the player is dead");
    // Ban lines need debug 1, reports debug 2. Ban lines of all kinds also depend on pcw_debug,
    // not on the debug setting of their own check.
    Check(settings_.debug >= (line.ban ? 1 : 2), text + ": written at debug " + std::to_string(settings_.debug));
    if (line.ban)
        Check(settings_.pcw_debug != 0, text + ": ban line with pcw_debug 0");

    const SlotModel &model = slots_[slot];
    const double now = server_->Time();
    int low = 0, high = 0;
    if (line.kind == "SH") {
        Check(settings_.pcw_enable != 0, text + ": with pcw_enable 0");
        if (!line.ban)
            Check(settings_.pcw_debug != 0, text + ": with pcw_debug 0");
        // Reports run up to the allowed number and the punishment comes above it: with pcw_warn 3,
        // reports show 1 to 3 and a ban line at least 4. The frames since entering limit a ban
        // line from above.
        low = line.ban ? settings_.pcw_warn + 1 : 1;
        high = line.ban ? static_cast<int>(model.framesInGame) + 1 : settings_.pcw_warn;
    } else if (line.kind == "SH New") {
        Check(settings_.pcw_enable != 0 && settings_.pcw_new_enable != 0, text + ": with the check off");
        if (!line.ban)
            Check(settings_.pcw_new_debug != 0, text + ": with pcw_new_debug 0");
        low = line.ban ? settings_.pcw_new_warn + 1 : 1;
        high = line.ban ? static_cast<int>(model.framesInGame) + 1 : settings_.pcw_new_warn;
    } else {
        Check(settings_.ns_enable != 0, text + ": with ns_enable 0");
        Check(entity->v.health > 0.0f, text + ": the player has no health");
        if (line.ban)
            Check(settings_.ns_type == 0, text + ": a name-change punishment with ns_type 1");
        else
            Check(settings_.ns_debug != 0, text + ": with ns_debug 0");
        // Name-change reports start at 3, so ns_warn 5 allows 3 to 5, and a ban line needs at
        // least 6 and no more than the renames counted.
        low = line.ban ? settings_.ns_warn + 1 : 3;
        high = line.ban ? model.renames : settings_.ns_warn;
    }
    Check(line.warn >= low && line.warn <= high, text + ": Warn[" + std::to_string(line.warn) + "] outside " +
                                                     std::to_string(low) + ".." + std::to_string(high));
    const char *waitSetting = line.kind == "SH" ? "pcw_update" : (line.kind == "SH New" ? "pcw_new_wait" : "ns_wait");
    Check(WaitTimeFits(line.wait, now, waitSetting),
          text + ": wait time " + std::to_string(line.wait) + " at game time " + std::to_string(now));
    Check(line.time >= -1.0 && line.time <= now, text + ": time in game " + std::to_string(line.time));
    if (line.ban)
        ++punishments_;
    else
        ++reports_;
}

void Soak::CheckVerdicts() {
    std::vector<std::pair<soak::VerdictLine, int>> bans;
    // The log path outlives a detach, so lines written while the plugin was leaving are read as
    // well.
    if (server_->PluginLoaded() || !logPath_.empty())
        for (const std::string &line : ReadLogLines())
            ProcessLogLine(line, &bans);

    const std::vector<std::string> &commands = server_->ServerCommands();
    // Commands queued since the last call. settings_ still describes what was in force for them,
    // because each action is checked before the next may change a setting.
    std::vector<std::string> fresh(commands.begin() + static_cast<std::ptrdiff_t>(commandsSeen_), commands.end());
    commandsSeen_ = commands.size();
    const bool banLines = settings_.debug >= 1 && settings_.pcw_debug != 0;
    // With ban lines on, the i-th line and the i-th command belong together, and the kind of the
    // line tells which template was used.
    if (banLines) {
        Check(bans.size() == fresh.size(),
              std::to_string(bans.size()) + " ban lines came with " + std::to_string(fresh.size()) + " commands");
        for (size_t i = 0; i < bans.size(); ++i) {
            const auto &[line, slot] = bans[i];
            const std::string &commandTemplate =
                line.kind == "SH" ? settings_.pcw_ban
                                  : (line.kind == "SH New" ? settings_.pcw_new_ban : settings_.ns_ban);
            const std::string expected =
                soak::ExpectedCommand(commandTemplate, static_cast<uint32_t>(server_->UserId(slot)));
            Check(fresh[i] == expected,
                  "the command '" + fresh[i] + "' for " + line.name + ", expected '" + expected + "'");
        }
        return;
    }
    // Without ban lines nothing tells whom a command is meant for. It is enough that one of the
    // three templates, filled in for some player in the game with a good connection, gives exactly
    // this text.
    Check(bans.empty(), "a ban line with the ban lines off");
    for (const std::string &command : fresh) {
        bool matched = false;
        for (int slot = 1; slot <= kSlots && !matched; ++slot) {
            if (!server_->ClientInGame(slot) || !GoodConnection(slot))
                continue;
            const uint32_t userId = static_cast<uint32_t>(server_->UserId(slot));
            for (const std::string *commandTemplate : {&settings_.pcw_ban, &settings_.pcw_new_ban, &settings_.ns_ban})
                matched = matched || command == soak::ExpectedCommand(*commandTemplate, userId);
        }
        Check(matched, "the command '" + command + "' names no player in the game with a good connection");
        // Counted here because no ban line did it; with ban lines on, CheckVerdictLine counts.
        ++punishments_;
    }
}

// Returns false for an unknown option or one without its value, and main then prints the usage.
// Every option except --verbose takes the next argument as its value.
bool ParseOptions(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--verbose") {
            options->verbose = true;
            continue;
        }
        if (value == nullptr)
            return false;
        ++i;
        if (arg == "--seed")
            options->seed = std::strtoull(value, nullptr, 10);
        else if (arg == "--steps")
            options->steps = std::strtoll(value, nullptr, 10);
        else if (arg == "--hours")
            options->hours = std::strtod(value, nullptr);
        else if (arg == "--seconds")
            options->seconds = std::strtod(value, nullptr);
        else
            return false;
    }
    return true;
}

} // namespace

// Exit codes: 0 when the run held, 1 from Soak::Fail, 2 for wrong arguments.
int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr, "usage: soak_run [--seed S] [--steps N] [--hours H] [--seconds WALL] [--verbose]\n"
                             "  plays the plugin next to this program (or $PCW_PLUGIN); without a limit, 1000 steps\n");
        return 2;
    }
    // With no limit at all the loop in Run would not end.
    if (options.steps < 0 && options.hours < 0 && options.seconds < 0)
        options.steps = 1000;
    std::printf("soak: seed %" PRIu64 "\n", options.seed);
    // Flushed at once, so the seed is on record even if the process dies without reaching Fail.
    std::fflush(stdout);
    Soak soak(options);
    return soak.Run();
}
