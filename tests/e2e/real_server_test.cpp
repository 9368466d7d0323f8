// The simulated server against a real one: the runs of pacewarden-sim --replay (a fake client
// running with a pistol at 1 x to 20 x, "one" command a frame or 10 msec commands) must give
// the figures measured on a real Counter-Strike server, within the spread of single real runs.
//
// Where a run falls between the engine's once-a-second clock checks decides how the brake cuts
// it, and a real run falls anywhere; so the simulator plays each run at four points of that
// second (the client stands 2, 2.25, 2.5 or 2.75 s first) and a real figure must lie within the
// range of the four, widened by the spread of real runs:
//   - punished or not: exactly;
//   - the time to the punishment: by 1 s (one brake cycle) at 3 x and 5 x, where a run can
//     collect its warnings a cycle earlier or later; by 0.25 s from 10 x on (no brake yet);
//   - footsteps and distance a second: by 20 %. At 1.5 x the client sits right at the brake's
//     limit (0.5 s ahead at the check), so whether it is braked every second or every other
//     one swings the pace by a fifth between single runs (the real runs: 196 and 253).
// One figure is outside that: the real 3 x "one" run was punished after 4.9 s, the simulator
// takes 10 to 13.5 s (its 3 x "10 ms" run agrees with the real 8.0 s). It stays recorded here.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "sim/tool_replay.h"

namespace {

const char kConfig[] = "[General Options]\ndebug = 2\n";

struct Range {
    double low = 1e30, high = -1e30;
    void Add(double value) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
};

TEST(RealServer, ReplayAgreesWithTheRealServer) {
    const double stands[] = {2.0, 2.25, 2.5, 2.75};
    std::vector<sim::ReplayResult> results;
    for (double stand : stands) {
        results.push_back(sim::ReplayRealServerTable(sim::ServerOptions{}, kConfig, stand));
        ASSERT_TRUE(results.back().error.empty()) << results.back().error;
    }
    const std::vector<sim::ReplayRealRow> &real = sim::RealServerRuns();
    ASSERT_EQ(results[0].rows.size(), real.size());
    for (size_t row = 0; row < real.size(); ++row) {
        for (int mode = 0; mode < sim::kReplayModeCount; ++mode) {
            const sim::ReplayFigures &want = real[row].figures[mode];
            SCOPED_TRACE(std::to_string(real[row].factor) + (mode == sim::kReplayOne ? " x one" : " x 10 ms"));
            Range seconds, steps, distance;
            for (const sim::ReplayResult &result : results) {
                const sim::ReplayFigures &got = result.rows[row].figures[mode];
                EXPECT_EQ(got.punished, want.punished);
                seconds.Add(got.seconds);
                steps.Add(got.stepsPerSecond);
                distance.Add(got.distancePerSecond);
            }
            EXPECT_GE(want.stepsPerSecond, steps.low * 0.8);
            EXPECT_LE(want.stepsPerSecond, steps.high * 1.2);
            EXPECT_GE(want.distancePerSecond, distance.low * 0.8);
            EXPECT_LE(want.distancePerSecond, distance.high * 1.2);
            if (!want.punished)
                continue;
            const double spread = real[row].factor < 10.0 ? 1.0 : 0.25;
            if (real[row].factor == 3.0 && mode == sim::kReplayOne) {
                // The one disagreement: later in the simulator, by about six seconds.
                EXPECT_GT(seconds.low, want.seconds + spread);
                EXPECT_LT(seconds.high, 15.0);
                continue;
            }
            EXPECT_GE(want.seconds, seconds.low - spread);
            EXPECT_LE(want.seconds, seconds.high + spread);
        }
    }
    sim::PrintReplayTable(results[0], std::cout);
}

} // namespace
