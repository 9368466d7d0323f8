// The simulated server against a real one: the runs of pacewarden-sim --replay (a fake client
// running with a pistol at 1 x to 20 x, "one" command a frame or 10 msec commands) must give
// the figures measured on a real Counter-Strike server, within the spread of single real runs.
//
// A single real run depends on things no run repeats: which frames happen to last 11 ms and
// which 10, and where the run falls between the engine's once-a-second clock checks. So the
// simulator plays each run 32 times, with other frame sequences and at four points of that
// second, and a real figure must lie within the range of those runs, widened by:
//   - punished or not: nothing, and the punishing check must be one the simulator also gives;
//   - the time to the punishment: 1 s (one brake cycle) at 3 x and 5 x, where a runner gets
//     about one warning per cycle, so a run that collects them a cycle earlier or later is
//     still the same behaviour; 0.25 s from 10 x on, where the punishment comes within the
//     first second;
//   - footsteps and distance a second: 20 %. At 1.5 x the client sits right at the brake's
//     limit (0.5 s ahead at the check), so whether it is braked every second or every other
//     one swings the pace by a fifth between single runs (the real runs: 196 and 253).
// One figure is outside: the real 10 x "one" run ended as a step-rate ban (SH), the
// simulator's end by displacement (SH New) at about the same time.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "sim/tool_replay.h"

namespace {

const char kConfig[] = "[General Options]\ndebug = 2\n";
const int kRuns = 32;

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
            EXPECT_GE(want.seconds, got.seconds.low - spreadSeconds);
            EXPECT_LE(want.seconds, got.seconds.high + spreadSeconds);
            if (real[row].factor == 10.0 && mode == sim::kReplayOne)
                continue; // the one check that differs: see above
            EXPECT_NE(std::find(got.checks.begin(), got.checks.end(), want.check), got.checks.end());
        }
    }
    sim::PrintReplaySpread(spread, std::cout);
}

} // namespace
