/*
 * Plays straight-ahead runs in a simulated server and prints their figures beside the ones
 * recorded on a real server, first for a lone fake client, then for networked clients with a speed
 * hack. The two recorded tables drive everything: their rows give the factors, run lengths and
 * hacks to play, and the results keep their order so that they can be printed side by side. A
 * single run builds its own server, the spread functions repeat it over seeds and gather ranges,
 * and the print functions only format. Failures travel up as a non-empty error string, which has
 * to be tested before the figures are used.
 */
#include "sim/tools/tool_replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "sim/tools/tool_clock.h"
#include "sim/tools/tool_report.h"

namespace sim {

namespace {

// Footsteps and distance are rates per second, not totals: Free(43.0, 3.3, 249) is a run of 43 s
// at 249 units a second.
ReplayFigures Free(double seconds, double steps, double distance) {
    return ReplayFigures{false, "", seconds, steps, distance};
}
// Rows that were measured again pass 0.0 as the seconds; RealServerRuns puts the median there
// before it hands the table out.
ReplayFigures Punished(const char *check, double seconds, double steps, double distance) {
    return ReplayFigures{true, check, seconds, steps, distance};
}

// A run sent as "one" sends one command a frame; "10 ms" commands of 10 msec.
int ModeMsec(ReplayMode mode) { return mode == kReplayOne ? kOneCommandPerFrame : 10; }

// From 100 up no decimals, below that one: 249 gives "249", 3.3 gives "3.3". The choice is made
// before rounding, so 99.96 gives "100.0".
std::string Figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value >= 100.0 ? "%.0f" : "%.1f", value);
    return text;
}

// `same` comes from the caller, which compares the rounded texts; two equal figures are shown once
// instead of as "3.3 / 3.3".
std::string Pair(double one, double tenMsec, bool same) {
    return same ? Figure(one) : Figure(one) + " / " + Figure(tenMsec);
}

// %g drops trailing zeros, so 1.0 is printed as "1" and 1.5 stays "1.5".
std::string FactorText(double factor) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", factor);
    return text;
}

} // namespace

// Built on the first call and kept until the program ends, so callers may hold pointers into it.
// Besides being printed, the rows tell ReplayRealServerTable which factors to run and for how
// long.
const std::vector<ReplayRealRow> &RealServerRuns() {
    // One run each; 20 x covered 4700 to 4800 units a second in both modes. 3 x and 5 x were
    // measured again (the open-source engine at 1963001), for the time to the ban only: eight and
    // three, six and three runs; their footsteps and distance are the first runs'.
    static const std::vector<ReplayRealRow> rows = [] {
        // The order within a row: factor, length of an unpunished run, the figures for one command
        // a frame and for 10 msec commands, then the repeated times in the same two modes.
        std::vector<ReplayRealRow> all = {
            {1.0, 43.0, {Free(43.0, 3.3, 249), Free(43.0, 3.3, 249)}, {}},
            {1.5, 33.0, {Free(33.0, 2.6, 196), Free(33.0, 3.4, 253)}, {}},
            {2.0, 26.0, {Free(26.0, 3.3, 255), Free(26.0, 3.4, 254)}, {}},
            {3.0,
             60.0,
             {Punished("SH New", 0.0, 5.3, 432), Punished("SH New", 0.0, 5.5, 409)},
             {{10.75, 8.93, 11.92, 10.77, 9.83, 11.71, 7.94, 9.82}, {9.73, 7.94, 7.72}}},
            {5.0,
             60.0,
             {Punished("SH New", 0.0, 7.8, 632), Punished("SH New", 0.0, 11.9, 833)},
             // The 1.01 s run fell between two of the engine's brakes.
             {{1.79, 1.75, 1.68, 2.52, 1.80, 1.68}, {1.01, 1.82, 1.80}}},
            {10.0, 60.0, {Punished("SH", 0.30, 29, 2400), Punished("SH New", 0.38, 34, 2400)}, {}},
            {20.0, 60.0, {Punished("SH", 0.04, 59, 4750), Punished("SH New", 0.21, 61, 4750)}, {}},
        };
        // Takes the time to the ban from the repeated runs; the footsteps and distance stay as
        // listed above.
        for (ReplayRealRow &row : all)
            for (int mode = 0; mode < kReplayModeCount; ++mode) {
                // A copy is sorted, because PrintRealTable prints the runs in the order they were
                // measured.
                std::vector<double> sorted = row.runs[mode];
                std::sort(sorted.begin(), sorted.end());
                // Without repeated runs the listed time stays. An even count takes the upper of
                // the two middle values: the eight runs at 3 x sort to 7.94, 8.93, 9.82, 9.83,
                // 10.75 and so on, and index 4 gives 10.75.
                if (!sorted.empty())
                    row.figures[mode].seconds = sorted[sorted.size() / 2];
            }
        // The median has to be in place before this return, since the finished table is const.
        return all;
    }();
    return rows;
}

// Writes *error only on failure and does not clear it otherwise, so the caller passes in an empty
// string and tests it before reading the figures.
ReplayFigures ReplayRun(const ServerOptions &base, const std::string &configText, double factor, ReplayMode mode,
                        double limitSeconds, double standSeconds, std::string *error) {
    ReplayFigures figures;
    // Has to come before the sound setting below: QuietRunOptions turns the recording of sounds
    // off, and without them the footsteps would count as zero.
    ServerOptions options = QuietRunOptions(base, configText);
    options.recordSounds = true; // the footsteps a second are counted from them
    Server server(options);
    if (!server.Load()) {
        *error = server.LastError();
        return figures;
    }
    server.StartMap("de_dust2", 32);
    ClientSetup setup;
    setup.kind = ClientKind::Fake;
    setup.weapon = "usp";
    if (!server.Connect(1, "Runner", setup)) {
        *error = "the client could not connect";
        return figures;
    }
    // The client stands before the clock starts, so the stand time shifts the run against the
    // once-a-second checks without counting in its length.
    server.Enter(1);
    server.Wait(standSeconds);
    server.Move(1, MoveStyle::Run, factor, ModeMsec(mode));
    // The first moving command runs in the next frame; the clock starts with that frame.
    const double start = server.Time();
    // Position and sound count are taken after the stand, so that only what happens while running
    // enters the figures.
    const float startX = server.ClientEdict(1)->v.origin.x;
    const size_t soundsBefore = server.Sounds().size();
    float lastX = startX;
    // The small slack absorbs rounding in the summed frame times; without it a run that has just
    // reached its limit could go on for one more frame.
    while (server.Time() - start < limitSeconds - 1e-9) {
        server.Frames(1);
        // Once the client is out of the game its last known position is kept, so the distance
        // still covers the run up to the kick.
        if (server.ClientInGame(1))
            lastX = server.ClientEdict(1)->v.origin.x;
        // Any server command counts as the punishment here, whatever its text; ReplayNetRun looks
        // for a marker instead.
        if (server.ServerCommands().empty())
            continue;
        // "?" remains when no log line names a punishing check. The loop does not stop at a match,
        // so the last such line decides.
        figures.punished = true;
        figures.check = "?";
        for (const std::string &line : server.LogLines()) {
            ToolLogEntry entry;
            if (ParseToolLogLine(line, &entry) && entry.punishment)
                figures.check = ToolCheckName(entry.check);
        }
        // Leaves the frame loop, so the time taken below is that of the frame in which the
        // punishment was seen.
        break;
    }
    figures.seconds = server.Time() - start;
    int steps = 0;
    const std::vector<SoundCall> &sounds = server.Sounds();
    // Starting at the count taken before the run leaves out the sounds made while the client
    // connected and stood.
    for (size_t i = soundsBefore; i < sounds.size(); ++i)
        if (sounds[i].playerIndex == 0 && sounds[i].sample.find("pl_step") != std::string::npos)
            ++steps;
    // The sim's server clock runs at the pace of real time.
    figures.stepsPerSecond = figures.seconds > 0.0 ? steps / figures.seconds : 0.0;
    // The net change along x, which is enough for a run straight ahead. A run of no length, as
    // with a limit of 0, gives 0 instead of a division by zero.
    figures.distancePerSecond = figures.seconds > 0.0 ? static_cast<double>(lastX - startX) / figures.seconds : 0.0;
    return figures;
}

// Stops at the first run that fails and returns with `error` set; `rows` then holds only the rows
// finished before it.
ReplayResult ReplayRealServerTable(const ServerOptions &base, const std::string &configText, double standSeconds) {
    ReplayResult result;
    for (const ReplayRealRow &real : RealServerRuns()) {
        ReplayRow row;
        row.factor = real.factor;
        for (int mode = 0; mode < kReplayModeCount; ++mode) {
            // The real run's length is the limit, so an unpunished run is compared over the same
            // time: 43 s at factor 1, 26 s at factor 2.
            row.figures[mode] = ReplayRun(base, configText, real.factor, static_cast<ReplayMode>(mode), real.runSeconds,
                                          standSeconds, &result.error);
            if (!result.error.empty())
                return result;
        }
        // A row is added only when both modes have run, which keeps row i here on the same factor
        // as row i of the real table.
        result.rows.push_back(row);
    }
    return result;
}

// The span starts inverted (low 1e30, high -1e30), so the first value sets both ends. A span that
// was given no value stays inverted and is not fit to print.
void ReplaySpan::Add(double value) {
    low = std::min(low, value);
    high = std::max(high, value);
}

ReplaySpreadResult ReplaySpreadOfRuns(const ServerOptions &base, const std::string &configText, int runs) {
    ReplaySpreadResult spread;
    spread.runs = runs;
    // Counted from 1 because the run number is also the frame seed, and run 1 is the one kept as
    // `first`.
    for (int run = 1; run <= runs; ++run) {
        ServerOptions options = base;
        options.frameSeed = static_cast<uint32_t>(run);
        // The stand time repeats every four runs while the seed goes on: run 5 stands 2 s again,
        // as run 1 did, but with another frame sequence.
        const double stand = 2.0 + 0.25 * ((run - 1) % 4);
        ReplayResult result = ReplayRealServerTable(options, configText, stand);
        if (!result.error.empty()) {
            spread.error = result.error;
            return spread;
        }
        // The first run sizes the rows, which must happen before the loop below indexes them.
        // Later runs give the same number of rows, as they all walk the same real table.
        if (run == 1) {
            spread.first = result;
            spread.rows.resize(result.rows.size());
        }
        for (size_t row = 0; row < result.rows.size(); ++row) {
            spread.rows[row].factor = result.rows[row].factor;
            for (int mode = 0; mode < kReplayModeCount; ++mode) {
                const ReplayFigures &got = result.rows[row].figures[mode];
                ReplaySpread &into = spread.rows[row].modes[mode];
                into.punished += got.punished ? 1 : 0;
                // Looked up before it is added, so a check that punished in many runs is named
                // once.
                if (got.punished && std::find(into.checks.begin(), into.checks.end(), got.check) == into.checks.end())
                    into.checks.push_back(got.check);
                // Sorted so that the printed list does not depend on which run met which check
                // first.
                std::sort(into.checks.begin(), into.checks.end());
                into.seconds.Add(got.seconds);
                into.stepsPerSecond.Add(got.stepsPerSecond);
                into.distancePerSecond.Add(got.distancePerSecond);
            }
        }
    }
    return spread;
}

void PrintReplaySpread(const ReplaySpreadResult &spread, std::ostream &out) {
    // The single first run is shown in the real table's form, then the ranges, and the real table
    // last.
    PrintSimulatedTable(spread.first, out);
    out << "Simulated server, " << spread.runs
        << " runs (other sequences of 11 and 10 ms frames, other points of the clock check's second):\n\n"
        << "| F | punished (one / 10 ms) | footsteps a second | distance a real second |\n"
        << "|---|---|---|---|\n";
    // Compares the ends as printed, not as numbers: 3.31 and 3.34 with one decimal give "3.3",
    // while 3.3 and 3.5 give "3.3-3.5".
    auto span = [](const ReplaySpan &s, int decimals) {
        char low[32], high[32];
        std::snprintf(low, sizeof low, "%.*f", decimals, s.low);
        std::snprintf(high, sizeof high, "%.*f", decimals, s.high);
        return std::string(low) == high ? std::string(low) : std::string(low) + "-" + high;
    };
    for (const ReplaySpreadRow &row : spread.rows) {
        std::string punished, steps, distance;
        for (int mode = 0; mode < kReplayModeCount; ++mode) {
            const ReplaySpread &m = row.modes[mode];
            std::string text;
            if (m.punished == 0) {
                text = "no";
            } else {
                // Builds for example "SH or SH New after 0.04-0.30 s", with " (30 of 32)" behind
                // it when some runs went unpunished.
                for (const std::string &check : m.checks)
                    text += (text.empty() ? "" : " or ") + check;
                text += " after " + span(m.seconds, 2) + " s";
                if (m.punished < spread.runs)
                    text += " (" + std::to_string(m.punished) + " of " + std::to_string(spread.runs) + ")";
            }
            // Both modes share a cell, one command a frame first, as the column heading says.
            const char *separator = mode == 0 ? "" : " / ";
            punished += separator + text;
            steps += separator + span(m.stepsPerSecond, 1);
            distance += separator + span(m.distancePerSecond, 0);
        }
        out << "| " << FactorText(row.factor) << " | " << punished << " | " << steps << " | " << distance << " |\n";
    }
    out << "\n";
    PrintRealTable(out);
}

// A free run reads "no, 43 s", a punished one "SH New after 7.94 s".
std::string ReplayPunishmentText(const ReplayFigures &one, const ReplayFigures &tenMsec) {
    auto text = [](const ReplayFigures &f) {
        char buffer[64];
        if (!f.punished)
            std::snprintf(buffer, sizeof buffer, "no, %.0f s", f.seconds);
        else
            std::snprintf(buffer, sizeof buffer, "%s after %.2f s", f.check.c_str(), f.seconds);
        return std::string(buffer);
    };
    // Only two free runs are merged, and only when their texts agree. Once either is punished both
    // are written out, even if they read the same.
    if (!one.punished && !tenMsec.punished)
        return text(one) == text(tenMsec) ? text(one) : text(one) + " / " + text(tenMsec);
    return text(one) + " / " + text(tenMsec);
}

namespace {

// Each pair holds a factor and a pointer to the first of that row's kReplayModeCount figures. The
// figures are borrowed, so their owner has to outlive the call.
void PrintTable(const char *title, const std::vector<std::pair<double, const ReplayFigures *>> &rows,
                std::ostream &out) {
    out << title << "\n\n"
        << "| F | punished (one / 10 ms) | footsteps a second | distance a real second |\n"
        << "|---|---|---|---|\n";
    for (const auto &row : rows) {
        const ReplayFigures &one = row.second[kReplayOne];
        const ReplayFigures &ten = row.second[kReplayTenMsec];
        // Compared after rounding, so that differences too small to be seen in the table do not
        // split a cell in two.
        const bool sameSteps = Figure(one.stepsPerSecond) == Figure(ten.stepsPerSecond);
        const bool sameDistance = Figure(one.distancePerSecond) == Figure(ten.distancePerSecond);
        out << "| " << FactorText(row.first) << " | " << ReplayPunishmentText(one, ten) << " | "
            << Pair(one.stepsPerSecond, ten.stepsPerSecond, sameSteps) << " | "
            << Pair(one.distancePerSecond, ten.distancePerSecond, sameDistance) << " |\n";
    }
    out << "\n";
}

} // namespace

void PrintSimulatedTable(const ReplayResult &result, std::ostream &out) {
    std::vector<std::pair<double, const ReplayFigures *>> rows;
    // The reference matters: row.figures decays to a pointer, which would dangle if the loop
    // worked on a copy of the row.
    for (const ReplayRow &row : result.rows)
        rows.emplace_back(row.factor, row.figures);
    PrintTable("Simulated server (fake client, pistol, alone, sys_ticrate 100), one run:", rows, out);
}

void PrintRealTable(std::ostream &out) {
    std::vector<std::pair<double, const ReplayFigures *>> rows;
    // These pointers lead into the static table, which outlives the print.
    for (const ReplayRealRow &row : RealServerRuns())
        rows.emplace_back(row.factor, row.figures);
    PrintTable("Real server (single runs; where measured again, the median time):", rows, out);
    // The table shows only the median, so the times behind it are listed here for the rows that
    // were measured again.
    for (const ReplayRealRow &row : RealServerRuns()) {
        // Skips a row only when neither mode has repeated runs; in the present table that leaves 3
        // x and 5 x.
        if (row.runs[kReplayOne].empty() && row.runs[kReplayTenMsec].empty())
            continue;
        out << FactorText(row.factor) << " x measured again, seconds to the ban:";
        for (int mode = 0; mode < kReplayModeCount; ++mode) {
            out << (mode == kReplayOne ? " one command a frame" : "; 10 msec commands");
            for (double seconds : row.runs[mode]) {
                char text[32];
                std::snprintf(text, sizeof text, " %.2f", seconds);
                out << text;
            }
        }
        out << "\n";
    }
    out << "\n";
}

void PrintReplayTable(const ReplayResult &result, std::ostream &out) {
    PrintSimulatedTable(result, out);
    PrintRealTable(out);
}

} // namespace sim

namespace sim {

namespace {

ReplayNetFigure Kick(double seconds) { return ReplayNetFigure{true, seconds}; }
// Here the seconds say how long the run went on without a kick.
ReplayNetFigure None(double seconds) { return ReplayNetFigure{false, seconds}; }

SpeedHack ConstantHack(double factor) {
    SpeedHack hack;
    hack.kind = SpeedHack::Kind::Constant;
    hack.factor = factor;
    return hack;
}

constexpr double kNetHonestSeconds = 20.0; // the clients' --hack-after
// ReplayNetRun appends the client's user id to this and looks for the result in the server's
// commands.
constexpr const char *kNetPunishMarker = "clock-punish #";

// For example "12.0-40.3 (3 of 8 not in 150 s)": the range covers the punished runs, the bracket
// counts the others.
std::string NetCell(const ReplayNetSpread &cell, double limit) {
    char text[64];
    // Tested first because the span holds no value when nothing was punished, and its starting
    // ends would be printed.
    if (cell.punished == 0) {
        std::snprintf(text, sizeof text, "not in %.0f s", limit);
        return text;
    }
    if (cell.seconds.low == cell.seconds.high)
        std::snprintf(text, sizeof text, "%.1f", cell.seconds.low);
    else
        std::snprintf(text, sizeof text, "%.1f-%.1f", cell.seconds.low, cell.seconds.high);
    std::string result = text;
    if (cell.punished < cell.runs)
        result += " (" + std::to_string(cell.runs - cell.punished) + " of " + std::to_string(cell.runs) + " not in " +
                  std::to_string(static_cast<int>(limit)) + " s)";
    return result;
}

// Both real runs are listed rather than a range, as in "29.6, 15.0" or "not in 139 s, 101.8".
std::string RealNetCell(const ReplayNetFigure (&runs)[2]) {
    std::string text;
    for (const ReplayNetFigure &run : runs) {
        char figure[32];
        if (run.punished)
            std::snprintf(figure, sizeof figure, "%.1f", run.seconds);
        else
            std::snprintf(figure, sizeof figure, "not in %.0f s", run.seconds);
        text += (text.empty() ? "" : ", ") + std::string(figure);
    }
    return text;
}

} // namespace

// One list serves both sides: `hack` is what ReplayNetRun plays, `runs` are the real times printed
// beside it. A new row therefore needs both.
const std::vector<ReplayNetRealRow> &RealServerNetworkedRuns() {
    static const std::vector<ReplayNetRealRow> rows = [] {
        SpeedHack bursts;
        bursts.kind = SpeedHack::Kind::Bursts;
        bursts.factor = 2.0;
        bursts.onSeconds = 0.4;
        bursts.period = 3.0;
        // [link][clock][run]; "not in" runs lasted 117 to 146 s, the shortest is kept.
        return std::vector<ReplayNetRealRow>{
            {"1.1x",
             ConstantHack(1.1),
             {{{Kick(22.2), Kick(28.1)}, {Kick(22.2), Kick(22.8)}}, {{None(117), None(117)}, {None(117), None(117)}}}},
            {"1.2x",
             ConstantHack(1.2),
             {{{Kick(14.6), Kick(11.2)}, {Kick(11.7), Kick(12.2)}},
              {{None(117), None(117)}, {Kick(76.7), Kick(20.1)}}}},
            {"1.5x",
             ConstantHack(1.5),
             {{{Kick(6.1), Kick(5.4)}, {Kick(6.1), Kick(5.4)}}, {{Kick(29.6), Kick(15.0)}, {Kick(11.3), Kick(64.2)}}}},
            {"2x",
             ConstantHack(2.0),
             {{{Kick(5.0), Kick(4.1)}, {Kick(5.1), Kick(4.2)}}, {{Kick(26.6), Kick(73.7)}, {None(139), Kick(101.8)}}}},
            {"3x",
             ConstantHack(3.0),
             {{{Kick(6.0), Kick(4.0)}, {Kick(7.4), Kick(4.1)}}, {{Kick(9.4), Kick(6.2)}, {Kick(6.5), Kick(6.2)}}}},
            {"bursts",
             bursts,
             {{{Kick(15.3), Kick(12.3)}, {Kick(15.3), Kick(12.4)}},
              {{Kick(30.5), Kick(45.4)}, {Kick(93.3), Kick(36.4)}}}},
        };
    }();
    return rows;
}

// Times are in seconds, so 0.025 is 25 ms, and loss is a fraction. The seed is left to the caller,
// so that the same link can be played with other draws.
ConnectionProfile ReplayNetLinkProfile(ReplayLink link) {
    ConnectionProfile p;
    p.fps = 100.0;
    p.fpsWobble = 0.0;
    p.cmdRate = 30.0;
    p.cmdBackup = 2;
    p.latency = 0.025;
    p.jitter = 0.0;
    p.loss = 0.0;
    if (link == kReplayLossy) {
        // 50 +-50 ms: each packet delayed by 0-100 ms on its own, so that packets overtake.
        p.latency = 0.0;
        p.jitter = 0.05;
        p.reorder = true;
        p.loss = 0.10;
    }
    return p;
}

// Gives -1 both when the plugin did not load and when no kick came; only *error tells the two
// apart.
double ReplayNetRun(const ServerOptions &base, const std::string &config, const ReplayNetRealRow &row, ReplayLink link,
                    ReplayClock clock, int seed, double limitSeconds, std::string *error) {
    ServerOptions options = QuietRunOptions(base, config);
    // Set after QuietRunOptions, so the engine rules and the seed hold whatever `base` asked for.
    options.engineKind = EngineKind::ReHlds;
    options.frameSeed = static_cast<uint32_t>(seed);
    // Only the time of the kick is read from this run, no position or footsteps, so the movement
    // is not needed.
    options.skipMovement = true;
    Server server(options);
    if (!server.Load()) {
        *error = server.LastError();
        return -1.0;
    }
    server.StartMap("de_dust2", 32);
    server.Connect(1, "Hacker");
    server.Enter(1);
    ConnectionProfile profile = ReplayNetLinkProfile(link);
    // Widened before the multiplication, so it is done in 64 bits. Each seed gives the link other
    // draws: 1 becomes 7936, 2 becomes 15855.
    profile.seed = static_cast<uint64_t>(seed) * 7919u + 17u;
    // Set before the wait, so the honest play already goes over the link under test.
    server.SetConnection(1, profile);
    // The hack starts at another point of the brake's second in every run.
    server.Wait(kNetHonestSeconds + 0.1 * (seed % 10));
    // A copy, since the row is const and shared by both clocks; only msecOnly differs between
    // them.
    SpeedHack hack = row.hack;
    hack.msecOnly = clock == kReplayMsecOnly;
    server.SetSpeedHack(1, hack);
    const double on = server.Time();
    const std::string marker = std::string(kNetPunishMarker) + std::to_string(server.UserId(1));
    // The limit is tested before a frame is run, so a kick in the frame that crosses it still
    // counts.
    while (server.Time() - on < limitSeconds) {
        server.Frames(1);
        // The time returned is that of the end of the frame in which the marker first shows up.
        for (const std::string &command : server.ServerCommands())
            if (command.find(marker) != std::string::npos)
                return server.Time() - on;
    }
    return -1.0;
}

// Every row is run for each link, clock and seed on a server of its own: six rows, two links, two
// clocks and 8 seeds make 192 runs.
ReplayNetSpreadResult ReplayNetworkedSpread(const ServerOptions &base, const std::string &config, int seeds,
                                            double limitSeconds) {
    ReplayNetSpreadResult result;
    result.seeds = seeds;
    result.limitSeconds = limitSeconds;
    for (const ReplayNetRealRow &real : RealServerNetworkedRuns()) {
        ReplayNetSpreadRow row;
        row.name = real.name;
        for (int link = 0; link < kReplayLinkCount; ++link)
            for (int clock = 0; clock < kReplayClockCount; ++clock) {
                ReplayNetSpread &cell = row.cells[link][clock];
                for (int seed = 1; seed <= seeds; ++seed) {
                    const double seconds =
                        ReplayNetRun(base, config, real, static_cast<ReplayLink>(link), static_cast<ReplayClock>(clock),
                                     seed, limitSeconds, &result.error);
                    // Has to come before the count below, otherwise a plugin that did not load
                    // would pass for a run without a kick.
                    if (!result.error.empty())
                        return result;
                    ++cell.runs;
                    // Runs without a kick raise `runs` but stay out of the span, so the range is
                    // that of the punished runs alone.
                    if (seconds >= 0.0) {
                        ++cell.punished;
                        cell.seconds.Add(seconds);
                    }
                }
            }
        result.rows.push_back(row);
    }
    return result;
}

void PrintReplayNetworked(const ReplayNetSpreadResult &spread, std::ostream &out) {
    out << "Command clock check, networked clients (fps 100, cmdrate 30, two backups; ReHLDS rules), seconds from "
           "the hack's start to the kick, whole clock / msec only:\n\n"
        << "| hack | clean, 25 ms: simulated (" << spread.seeds << " runs) | real | 10 % loss, 50+-50 ms: simulated | "
        << "real |\n|---|---|---|---|---|\n";
    const std::vector<ReplayNetRealRow> &real = RealServerNetworkedRuns();
    // Simulated and real rows are matched by position, which holds because ReplayNetworkedSpread
    // walks the same list; the double bound keeps both indexes in range.
    for (size_t i = 0; i < spread.rows.size() && i < real.size(); ++i) {
        const ReplayNetSpreadRow &row = spread.rows[i];
        out << "| " << row.name;
        // For each link the simulated cell comes first and the real one after it, in the order of
        // the headings above.
        for (int link = 0; link < kReplayLinkCount; ++link) {
            out << " | " << NetCell(row.cells[link][kReplayWholeClock], spread.limitSeconds) << " / "
                << NetCell(row.cells[link][kReplayMsecOnly], spread.limitSeconds);
            out << " | " << RealNetCell(real[i].runs[link][kReplayWholeClock]) << " / "
                << RealNetCell(real[i].runs[link][kReplayMsecOnly]);
        }
        out << " |\n";
    }
    out << "\n";
}

int RunRealServerReplay(const ToolOptions &tool) {
    // The log names the punishing check: debug 2, as on the real server.
    const std::string config = WithSetting(tool.configText, "debug", tool.debugLevel.empty() ? "2" : tool.debugLevel);
    // The count is cut to a whole number and is at least 1: 32 stays 32, 0.5 becomes 0 and then 1.
    ReplaySpreadResult result =
        ReplaySpreadOfRuns(tool.options, config, std::max(static_cast<int>(tool.replayRuns), 1));
    if (!result.error.empty())
        return ToolFailure(1, "the plugin did not load: " + result.error);
    // Printed before the networked runs start, so these figures are out even if the second part
    // fails.
    PrintReplaySpread(result, std::cout);
    // A quarter of the runs, at least two: 32 gives 8 seeds, 4 gives 2. The limit of 150 s lies
    // above the 117 to 146 s that the real runs without a kick lasted. The config is built from
    // the tool's own text, so the debug level set above does not carry over.
    const ReplayNetSpreadResult networked = ReplayNetworkedSpread(
        tool.options, ClockFiguresConfig(tool.configText), std::max(static_cast<int>(tool.replayRuns) / 4, 2), 150.0);
    if (!networked.error.empty())
        return ToolFailure(1, "the plugin did not load: " + networked.error);
    PrintReplayNetworked(networked, std::cout);
    return 0;
}

} // namespace sim
