// What the clock figures measure, through the built plugin: a hack run's gain over the server's
// clock (the command time that ran, past the engine's brake, less the server time that passed),
// the goal a run gets from it, and the job lines a subset takes.
#include <gtest/gtest.h>

#include <string>

#include "sim/server/server.h"
#include "sim/tools/tool_clock.h"

namespace {

sim::ClockHackCase Case(double clockWindow, bool msecOnly, double onSeconds, double period) {
    sim::ClockHackCase c;
    c.name = "made-up";
    c.connection = sim::FindNamedConnection("lan")->profile;
    c.connection.fpsWobble = 0.0;
    c.connection.jitter = 0.0;
    c.hack.kind = onSeconds > 0.0 ? sim::SpeedHack::Kind::Bursts : sim::SpeedHack::Kind::Constant;
    c.hack.onSeconds = onSeconds;
    c.hack.period = period;
    c.hack.msecOnly = msecOnly;
    c.factors = {1.0};
    c.clockWindow = clockWindow;
    return c;
}

// Without the brake (clockwindow 1000) a clock gains its factor less one for every second it is
// fast, whether the whole clock runs fast or the msec alone; the brake takes most of a constant
// clock's gain back; an honest clock gains nothing. The plugin's punishment only marks the
// player, so the gain a minute is the whole run's.
TEST(ClockFigures, GainIsTheCommandTimeThatRanBeyondTheServersClock) {
    const struct {
        const char *what;
        sim::ClockHackCase hack;
        double factor;
        double perMinute, tolerance;
    } cases[] = {
        {"honest", Case(0.5, false, 0.0, 0.0), 1.0, 0.0, 0.1},
        {"2x bursts of 0.5 s every 5 s, no brake", Case(1000.0, false, 0.5, 5.0), 2.0, 6.0, 0.3},
        {"the same, msec alone", Case(1000.0, true, 0.5, 5.0), 2.0, 6.0, 0.3},
        {"2x, no brake", Case(1000.0, false, 0.0, 0.0), 2.0, 60.0, 1.0},
        {"2x, the brake at 0.5 s", Case(0.5, false, 0.0, 0.0), 2.0, 0.0, 3.0},
    };
    const std::string config = sim::ClockFiguresConfig("");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const sim::ClockJobResult r =
            sim::RunClockHack(sim::ServerOptions{}, config, sim::ClockDetector{}, c.hack, c.factor, 1, 150.0, &error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_TRUE(r.gainKnown);
        EXPECT_NEAR(r.gainPerMinute, c.perMinute, c.tolerance);
        // Not punished: what it gained before the punishment is the whole run's.
        if (r.seconds < 0.0) {
            EXPECT_NEAR(r.gained, r.gainPerMinute * 150.0 / 60.0, 0.05);
        }
        // The result line carries the gain and reads back.
        sim::ClockJobResult back;
        ASSERT_TRUE(sim::ParseClockJob(sim::FormatClockJob(r), &back));
        EXPECT_TRUE(back.gainKnown);
        EXPECT_NEAR(back.gainPerMinute, r.gainPerMinute, 0.001);
        EXPECT_NEAR(back.gained, r.gained, 0.001);
    }
}

// A constant clock's goal comes from its factor; a pattern's is 60 s when the run gains 1 s a
// minute or more and none below; a result line from before gains were measured keeps a fixed
// pattern's own goal.
TEST(ClockFigures, APatternsGoalFollowsItsGain) {
    const sim::ClockHackCase *constant = sim::FindClockHackCase("rate30");
    const sim::ClockHackCase *pattern = sim::FindClockHackCase("quiet");
    const sim::ClockHackCase *fixed = sim::FindClockHackCase("bursts");
    ASSERT_TRUE(constant != nullptr && pattern != nullptr && fixed != nullptr);
    const struct {
        const sim::ClockHackCase *c;
        double factor;
        bool gainKnown;
        double perMinute;
        double goal;
    } cases[] = {
        {constant, 1.2, true, 0.0, 60.0}, {constant, 2.0, true, 30.0, 10.0}, {constant, 1.05, true, 5.0, 0.0},
        {pattern, 4.0, true, 0.99, 0.0},  {pattern, 4.0, true, 1.0, 60.0},   {pattern, 1.5, true, 12.0, 60.0},
        {fixed, 0.0, false, 0.0, 60.0},   {fixed, 0.0, true, 0.5, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.c->name + " " + std::to_string(c.factor) + " " + std::to_string(c.perMinute));
        sim::ClockJobResult r;
        r.name = c.c->name;
        r.factor = c.factor;
        r.gainKnown = c.gainKnown;
        r.gainPerMinute = c.perMinute;
        EXPECT_EQ(sim::ClockRunGoal(*c.c, r), c.goal);
    }
}

TEST(ClockFigures, ASubsetTakesItsCasesAndProfilesByName) {
    const struct {
        const char *job;
        const char *names;
        bool taken;
    } cases[] = {
        {"hack quiet 2x 1-12 ours", "", true},
        {"hack quiet 2x 1-12 ours", "quiet", true},
        {"hack quietm 2x 1-12 ours", "quiet", false},
        {"hack quietm 2x 1-12 ours", "quiet*", true},
        {"hack b0.6s10.5m 4x 1-12 ours", "cw0.3,b0.6s*", true},
        {"honest hitch 3/8 4.0000 32 ours@rehlds", "hitch", true},
        {"honest hitch 3/8 4.0000 32 ours@rehlds", "busy8,loaded", false},
        {"honest hitch 3/8 4.0000 32 ours@rehlds", ",", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sim::ClockJobMatches(c.job, c.names), c.taken) << c.job << " / " << c.names;
}

} // namespace
