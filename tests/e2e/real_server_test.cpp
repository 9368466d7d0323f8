// The simulated server against a real one.
//
// Straight runners: the runs of pacewarden-sim --replay (a fake client running with a pistol at
// 1 x to 20 x, "one" command a frame or 10 msec commands) must give the figures measured on a
// real Counter-Strike server, within the spread of single real runs. A single real run depends
// on things no run repeats: which frames happen to last 11 ms and which 10, and where the run
// falls between the engine's once-a-second clock checks. So the simulator plays each run 128
// times, with other frame sequences and at four points of that second, and a real figure must
// lie within the range of those runs, widened by:
//   - punished or not: nothing, and the punishing check must be one the simulator also gives;
//   - the time to the punishment: 1 s (one brake cycle) at 3 x and 5 x, where a runner gets
//     about one warning per cycle, so a run that collects them a cycle earlier or later is
//     still the same behaviour; 0.25 s from 10 x on, where the punishment comes within the
//     first second. At 3 x and 5 x every run measured again must lie there (eight and three,
//     six and three runs; 3 x took 7.7 to 11.9 s, which 32 simulated runs did not reach: their
//     range grows with the runs, to 5.3-12.8 s at 128);
//   - footsteps and distance a second: 20 %. At 1.5 x the client sits right at the brake's
//     limit (0.5 s ahead at the check), so whether it is braked every second or every other
//     one swings the pace by a fifth between single runs (the real runs: 196 and 253).
// One figure is outside: the real 10 x "one" run ended as a step-rate ban (SH), the
// simulator's end by displacement (SH New) at about the same time.
//
// The command clock check with networked clients (RealServer.NetworkedClockRunsAgree): the
// simulator's range over 32 runs against two real runs per cell, see there.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "sim/tools/tool_clock.h"
#include "sim/tools/tool_replay.h"

namespace {

const char kConfig[] = "[General Options]\ndebug = 2\n";
const int kRuns = 128;

TEST(RealServer, ReplayAgreesWithTheRealServer) {
    const sim::ReplaySpreadResult spread = sim::ReplaySpreadOfRuns(sim::ServerOptions{}, kConfig, kRuns);
    ASSERT_TRUE(spread.error.empty()) << spread.error;
    const std::vector<sim::ReplayRealRow> &real = sim::RealServerRuns();
    ASSERT_EQ(spread.rows.size(), real.size());
    for (size_t row = 0; row < real.size(); ++row) {
        for (int mode = 0; mode < sim::kReplayModeCount; ++mode) {
            const sim::ReplayFigures &want = real[row].figures[mode];
            const sim::ReplaySpread &got = spread.rows[row].modes[mode];
            SCOPED_TRACE(std::to_string(real[row].factor) + (mode == sim::kReplayOne ? " x one" : " x 10 ms"));
            EXPECT_EQ(got.punished, want.punished ? kRuns : 0);
            EXPECT_GE(want.stepsPerSecond, got.stepsPerSecond.low * 0.8);
            EXPECT_LE(want.stepsPerSecond, got.stepsPerSecond.high * 1.2);
            EXPECT_GE(want.distancePerSecond, got.distancePerSecond.low * 0.8);
            EXPECT_LE(want.distancePerSecond, got.distancePerSecond.high * 1.2);
            if (!want.punished)
                continue;
            const double spreadSeconds = real[row].factor < 10.0 ? 1.0 : 0.25;
            std::vector<double> times = real[row].runs[mode];
            if (times.empty())
                times.push_back(want.seconds);
            for (double seconds : times) {
                EXPECT_GE(seconds, got.seconds.low - spreadSeconds);
                EXPECT_LE(seconds, got.seconds.high + spreadSeconds);
            }
            if (real[row].factor == 10.0 && mode == sim::kReplayOne)
                continue; // the one check that differs: see above
            EXPECT_NE(std::find(got.checks.begin(), got.checks.end(), want.check), got.checks.end());
        }
    }
    sim::PrintReplaySpread(spread, std::cout);
}

// Networked clients (fps 100, cmdrate 30, two backups) on the engine with its fixes, the clock
// check on with its defaults, hacking after 20 s of honest play: two real runs per cell against
// 32 simulated ones (other frame sequences, link draws and points of the brake's second). A real
// time to the kick must lie within the simulator's range widened by 1 s (one brake cycle), 2 s
// for the first real run of each cell (its clients started moving inside their first 3 s in the
// game, which delayed its first warnings); a real run without a kick within T s needs a
// simulated one that lasted past T - 1 s.
//
// The real runs were made with the check's earlier rules, under which a silence (the engine's
// brake, a lost or late packet) wiped the lead and banked a deficit for later packets. On a clean
// link the two rules differ only in what the brake's silence leaves, so the clean cells are held,
// except the one real run that the current rules beat: 1.1x, whole clock, 28.1 s (the brake's
// silence now keeps most of the lead, so 1.1x is punished up to 2 s sooner). Behind 10 % loss and
// a 0-100 ms delay of each packet the earlier rules let the real hacks run for 64-139 s, which is
// what the current rules were made to end: those cells are printed beside the real runs, not held
// (the clock figures hold the current rules to their goals). And the game time gained now ends a
// 3x clock at once, where the earlier rules waited for the fifth warning: three real runs there,
// 4.1-7.4 s, are beaten by seconds.
struct Cell {
    const char *hack;
    sim::ReplayLink link;
    sim::ReplayClock clock;
    int run;
};
const Cell kCleanDifferences[] = {
    {"1.1x", sim::kReplayClean, sim::kReplayWholeClock, 1},
    {"3x", sim::kReplayClean, sim::kReplayMsecOnly, 0},
    {"3x", sim::kReplayClean, sim::kReplayMsecOnly, 1},
    {"3x", sim::kReplayClean, sim::kReplayWholeClock, 0},
};

bool KnownDifference(const std::string &hack, int link, int clock, int run) {
    for (const Cell &cell : kCleanDifferences)
        if (hack == cell.hack && link == cell.link && clock == cell.clock && run == cell.run)
            return true;
    return false;
}

bool Agrees(const sim::ReplayNetFigure &real, const sim::ReplayNetSpread &got, double tolerance) {
    const bool someEscaped = got.punished < got.runs; // a simulated run without a kick in 150 s
    if (!real.punished)
        return someEscaped || (got.punished > 0 && got.seconds.high >= real.seconds - tolerance);
    if (got.punished == 0)
        return false;
    return real.seconds >= got.seconds.low - tolerance && (someEscaped || real.seconds <= got.seconds.high + tolerance);
}

TEST(RealServer, NetworkedClockRunsAgree) {
    const sim::ReplayNetSpreadResult spread =
        sim::ReplayNetworkedSpread(sim::ServerOptions{}, sim::ClockFiguresConfig(""), 32, 150.0);
    ASSERT_TRUE(spread.error.empty()) << spread.error;
    const std::vector<sim::ReplayNetRealRow> &real = sim::RealServerNetworkedRuns();
    ASSERT_EQ(spread.rows.size(), real.size());
    int held = 0;
    for (size_t row = 0; row < real.size(); ++row)
        for (int link = 0; link < sim::kReplayLinkCount; ++link)
            for (int clock = 0; clock < sim::kReplayClockCount; ++clock)
                for (int run = 0; run < 2; ++run) {
                    const sim::ReplayNetFigure &want = real[row].runs[link][clock][run];
                    const sim::ReplayNetSpread &got = spread.rows[row].cells[link][clock];
                    const bool agrees = Agrees(want, got, run == 0 ? 2.0 : 1.0);
                    if (link == sim::kReplayLossy || KnownDifference(real[row].name, link, clock, run)) {
                        std::cout << "not held: " << real[row].name << (link ? " lossy" : " clean")
                                  << (clock ? " msec" : " whole") << " run " << run + 1
                                  << (agrees ? " (now agrees)" : "") << "\n";
                        continue;
                    }
                    ++held;
                    EXPECT_TRUE(agrees) << real[row].name << (link ? " lossy" : " clean")
                                        << (clock ? " msec" : " whole") << " run " << run + 1 << ": real "
                                        << want.seconds << (want.punished ? " s" : " s without a kick")
                                        << ", simulated " << got.seconds.low << "-" << got.seconds.high << " s ("
                                        << got.punished << " of " << got.runs << " punished)";
                }
    EXPECT_EQ(held, 6 * 4 - static_cast<int>(std::size(kCleanDifferences)));
    sim::PrintReplayNetworked(spread, std::cout);
}

} // namespace
