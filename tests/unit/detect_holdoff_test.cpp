// The hold-off after a punishment, for all three checks: reports and punishments wait until the
// game time is past it; exactly at it the violation is only counted.
#include "detect_fake_host.h"

#include <cmath>

namespace {

constexpr float kHoldUntil = 60.0f;

enum class Check { Step, Displacement, Name };
enum class Verdict { Report, Punishment };

class HoldOffTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        fakeHost.move.flTimeStepSound = 300;
        record = EnterGame(kSlot, "Alpha", 40.0f);
    }

    // A violation of `check` whose count lies in the range of `verdict`: reported, or (a count
    // that passed the threshold during the hold-off) punished without a report.
    void Violate(Check check, Verdict verdict, float now) {
        SetTime(now);
        const bool punish = verdict == Verdict::Punishment;
        switch (check) {
        case Check::Step:
            record->moveHoldUntil = kHoldUntil;
            record->stepWarnings = punish ? settings.pcw_warn + 1 : 2;
            record->stepWaitUntil = now + 1.0f; // early
            CheckStepRate(&fakeHost.move, record, now);
            break;
        case Check::Displacement:
            record->moveHoldUntil = kHoldUntil;
            record->displacementWarnings = punish ? settings.pcw_new_warn + 1 : 2;
            record->anchorOrigin = {0.0f, 0.0f, 0.0f};
            record->anchorUntil = now + 1.0f; // the anchor stays
            record->vars->origin = {1000.0f, 0.0f, 0.0f};
            CheckDisplacement(record, now);
            break;
        case Check::Name:
            record->nameHoldUntil = kHoldUntil;
            record->nameWarnings = punish ? settings.ns_warn : 3;
            record->nameWaitUntil = now + 1.0f; // early
            record->skipNextInfoChange = false;
            fakeHost.infoName = "Bravo";
            fakeHost.preHooks.pfnClientUserInfoChanged(&fakeHost.edicts[kSlot + 1], infoBuffer);
            break;
        }
    }

    static constexpr int kSlot = 3;
    PlayerRecord *record = nullptr;
    char infoBuffer[8] = "";
};

TEST_F(HoldOffTest, VerdictsWaitUntilTheGameTimeIsPastTheHoldOff) {
    struct Case {
        Check check;
        Verdict verdict;
        const char *line; // the start of the line that the verdict writes
    };
    const Case cases[] = {
        {Check::Step, Verdict::Report, "SH [Debug]"},
        {Check::Step, Verdict::Punishment, "SH [BAN]"},
        {Check::Displacement, Verdict::Report, "SH New [Debug]"},
        {Check::Displacement, Verdict::Punishment, "SH New [BAN]"},
        {Check::Name, Verdict::Report, "NS [Debug]"},
        {Check::Name, Verdict::Punishment, "NS [BAN]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "check " << static_cast<int>(c.check) << " verdict "
                                        << static_cast<int>(c.verdict));
        ClearLog();
        fakeHost.commands.clear();
        Violate(c.check, c.verdict, kHoldUntil);
        EXPECT_TRUE(LogLines().empty());
        EXPECT_TRUE(fakeHost.commands.empty());

        Violate(c.check, c.verdict, std::nextafter(kHoldUntil, 61.0f));
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
        const bool punished = c.verdict == Verdict::Punishment;
        EXPECT_EQ(fakeHost.commands, punished ? std::vector<std::string>{"kick #12\n"} : std::vector<std::string>{});
    }
}

} // namespace
