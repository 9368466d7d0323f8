// The checks wired to the host, through the built plugin on the simulated server: the sounds
// reach the plugin through its jump in the engine's PM_PlaySound, the name changes through the
// game's user-info hook, and what comes out is the plugin's log, its queued commands and the
// undo in the client's user info. One worked example a hook, to its punishment; the rules
// themselves, with every variant of the examples, are the unit tests' tables
// (tests/unit/detect_step_test.cpp, detect_displacement_test.cpp, detect_name_test.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/server/server.h"

namespace {

constexpr size_t kLogPrefixLength = 25; // "L 12/25/2015 - 13:05:09: "

struct Sound {
    float now;
    std::vector<std::string> lines;    // verdict lines the sound adds to the log
    std::vector<std::string> commands; // server commands it queues
};

class DetectionExample : public ::testing::Test {
  protected:
    void Start(const std::string &settingsText) {
        sim::ServerOptions options;
        options.configText = "[General Options]\ndebug = 2\n" + settingsText;
        options.executeQueuedCommands = false; // the punished player stays, as in the examples
        server = std::make_unique<sim::Server>(options);
        ASSERT_TRUE(server->Load()) << server->LastError();
        server->StartMap("de_dust2", 32);
    }

    // Slot 1 enters at joinTime; its first movement command installs the jump.
    void EnterPlayer(const char *name, double joinTime, int userId = 1) {
        for (int spent = 1; spent < userId; ++spent) {
            ASSERT_TRUE(server->Connect(2, "spare"));
            server->Disconnect(2);
        }
        ASSERT_TRUE(server->Connect(1, name));
        ASSERT_EQ(server->UserId(1), userId);
        server->SetTime(joinTime);
        server->Enter(1);
        server->Frames(1);
        ASSERT_EQ(server->PlaySoundBytes()[0], 0xE9);
    }

    // The first sound after a frame start, played by the movement code at game time now.
    void PlayExaminedSound(float now, int stepCountdown) {
        server->SetTime(now);
        server->DispatchStartFrame();
        playermove_t &move = server->MoveRecord();
        move.player_index = 0;
        move.flTimeStepSound = stepCountdown;
        move.onground = 0;
        move.oldbuttons = 0;
        server->PlaySoundAddress()(4, "player/pl_step1.wav", 0.5f, 0.8f, 0, 100);
    }

    // The verdict lines of the log since the last call, without the timestamp prefix.
    std::vector<std::string> NewVerdictLines() {
        std::vector<std::string> verdicts;
        for (const std::string &line : server->LogLines())
            if (line.size() > kLogPrefixLength &&
                (line.find(" [Debug]: ") != std::string::npos || line.find(" [BAN]: ") != std::string::npos))
                verdicts.push_back(line.substr(kLogPrefixLength));
        std::vector<std::string> added(verdicts.begin() + static_cast<long>(verdictsSeen), verdicts.end());
        verdictsSeen = verdicts.size();
        return added;
    }

    std::vector<std::string> NewCommands() {
        const std::vector<std::string> &all = server->ServerCommands();
        std::vector<std::string> added(all.begin() + static_cast<long>(commandsSeen), all.end());
        commandsSeen = all.size();
        return added;
    }

    void PlaySounds(const std::vector<Sound> &sounds, int stepCountdown) {
        for (const Sound &sound : sounds) {
            SCOPED_TRACE(testing::Message() << "game time " << sound.now);
            const int played = server->PlaySoundCalls();
            PlayExaminedSound(sound.now, stepCountdown);
            EXPECT_EQ(server->PlaySoundCalls(), played + 1);
            EXPECT_EQ(NewVerdictLines(), sound.lines);
            EXPECT_EQ(NewCommands(), sound.commands);
        }
        EXPECT_TRUE(server->HostErrors().empty());
    }

    std::unique_ptr<sim::Server> server;
    size_t verdictsSeen = 0;
    size_t commandsSeen = 0;
};

std::string StepReport(int count, const char *time) {
    return "SH [Debug]: Name[Runner] | Warn[" + std::to_string(count) +
           "] | WaitStep[10.0] | Ping[30] | Loss[0] | Time[" + time + "]";
}

const std::vector<Sound> kStepsUpTo10008 = {
    {10.000f, {}, {}},
    {10.002f, {}, {}},
    {10.004f, {StepReport(1, "5.00")}, {}},
    {10.006f, {StepReport(2, "5.01")}, {}},
    {10.008f, {StepReport(3, "5.01")}, {}},
};

TEST_F(DetectionExample, StepRate) {
    Start("");
    EnterPlayer("Runner", 5.0);
    PlaySounds(kStepsUpTo10008, 300);
    PlaySounds(
        {
            {10.010f,
             {StepReport(4, "5.01"),
              "SH [BAN]: Name[Runner] | Warn[5] | WaitStep[10.0] | Ping[30] | Loss[0] | Time[5.01]"},
             {"kick #1\n"}},
            {10.012f, {}, {}},
            {10.014f, {}, {}}, // counted, no report: the hold-off runs until 30.010
            {10.300f, {}, {}},
            {15.500f, {}, {}},
        },
        300);
}

// A displacement violation without punishment is followed by the step-rate check of the
// same sound, so one sound can bring both reports: the displacement check's wiring.
TEST_F(DetectionExample, OneSoundBringsBothReports) {
    Start("");
    EnterPlayer("Jumper", 40.0);
    server->Teleport(1, 0, 0, 0);
    PlaySounds({{50.000f, {}, {}}}, 300);
    server->Teleport(1, 300, 0, 0);
    PlaySounds({{50.001f, {}, {}}}, 300); // both counted, neither reported yet
    PlaySounds({{50.002f,
                 {"SH New [Debug]: Name[Jumper] | Warn[1] | WaitStep[50.5] | Ping[30] | Loss[0] | Time[10.00]",
                  "SH [Debug]: Name[Jumper] | Warn[1] | WaitStep[50.0] | Ping[30] | Loss[0] | Time[10.00]"},
                 {}}},
               300);
}

// A name that carries a line feed and a line prefix of its own. The engine takes it as it is;
// the log shows the line feed as a blank, so no line of the player's choosing appears.
constexpr char kForgingName[] = "\nL 12/18/2026 - 21:00:00: [BAN]";
constexpr char kForgingNameShown[] = " L 12/18/2026 - 21:00:00: [BAN]";

bool LogHasAForgedLine(const sim::Server &server) {
    for (const std::string &line : server.LogLines())
        if (line.compare(0, 30, "L 12/18/2026 - 21:00:00: [BAN]") == 0)
            return true;
    return false;
}

TEST_F(DetectionExample, ANameFromTheConnectionForgesNoLogLine) {
    Start("");
    EnterPlayer(kForgingName, 5.0);
    ASSERT_EQ(server->NetName(1), kForgingName);
    const std::string name = std::string("Name[") + kForgingNameShown + "]";
    std::vector<Sound> sounds = kStepsUpTo10008;
    for (Sound &sound : sounds)
        for (std::string &line : sound.lines)
            line.replace(line.find("Name[Runner]"), 12, name);
    PlaySounds(sounds, 300);
    PlaySounds({{10.010f,
                 {"SH [Debug]: " + name + " | Warn[4] | WaitStep[10.0] | Ping[30] | Loss[0] | Time[5.01]",
                  "SH [BAN]: " + name + " | Warn[5] | WaitStep[10.0] | Ping[30] | Loss[0] | Time[5.01]"},
                 {"kick #1\n"}}},
               300);
    EXPECT_FALSE(LogHasAForgedLine(*server));
}

// The name-change example: player Alpha (user id 12, ping 30, loss 0) entered at 40.0.
class NameExample : public DetectionExample {
  protected:
    struct Change {
        float now;
        const char *requested;
        META_RES result;
        const char *nameAfter; // the engine's and the game's name of the player
        std::vector<std::string> lines;
        std::vector<std::string> commands;
    };

    void SetUp() override {
        Start("");
        EnterPlayer("Alpha", 40.0, 12);
    }

    void RunChanges(const std::vector<Change> &changes) {
        for (const Change &change : changes) {
            SCOPED_TRACE(testing::Message() << change.now << " " << change.requested);
            server->SetTime(change.now);
            server->ClearHookCalls();
            server->Rename(1, change.requested);
            EXPECT_EQ(LastNameCheckResult(), change.result);
            EXPECT_EQ(server->InfoValue(1, "name"), change.nameAfter);
            EXPECT_EQ(server->NetName(1), change.nameAfter);
            EXPECT_EQ(NewVerdictLines(), change.lines);
            EXPECT_EQ(NewCommands(), change.commands);
            // The engine reports the undo back a frame later; that report is let through.
            server->ClearHookCalls();
            server->Frames(2);
            if (change.result == MRES_SUPERCEDE) {
                EXPECT_EQ(LastNameCheckResult(), MRES_IGNORED);
            }
            EXPECT_EQ(server->NetName(1), change.nameAfter);
        }
        EXPECT_TRUE(server->HostErrors().empty());
    }

    META_RES LastNameCheckResult() const {
        META_RES result = MRES_UNSET;
        for (const sim::HookCall &call : server->HookCalls())
            if (call.event == "ClientUserInfoChanged" && call.phase == sim::HookPhase::Pre)
                result = call.mres;
        return result;
    }

    static std::string Debug(int count, int wait, int inGame) {
        return "NS [Debug]: Name[Bravo] | Warn[" + std::to_string(count) + "] | WaitName[" + std::to_string(wait) +
               ".0] | Ping[30] | Loss[0] | Time[" + std::to_string(inGame) + ".00]";
    }

    const std::vector<Change> upTo56 = {
        {50.0f, "Bravo", MRES_IGNORED, "Bravo", {}, {}},
        {52.0f, "Carol", MRES_SUPERCEDE, "Bravo", {}, {}},
        {53.0f, "Dave", MRES_SUPERCEDE, "Bravo", {}, {}},
        {54.0f, "Erin", MRES_SUPERCEDE, "Bravo", {Debug(3, 64, 14)}, {}},
        {55.0f, "Frank", MRES_SUPERCEDE, "Bravo", {Debug(4, 65, 15)}, {}},
        {56.0f, "Grace", MRES_SUPERCEDE, "Bravo", {Debug(5, 66, 16)}, {}},
    };
};

TEST_F(NameExample, WorkedExample) {
    RunChanges(upTo56);
    RunChanges({
        {57.0f,
         "Heidi",
         MRES_SUPERCEDE,
         "Bravo",
         {"NS [BAN]: Name[Bravo] | Warn[6] | WaitName[67.0] | Ping[30] | Loss[0] | Time[17.00]"},
         {"kick #12\n"}},
        {58.0f, "Ivan", MRES_IGNORED, "Ivan", {}, {}},
    });
}

TEST_F(NameExample, ANameFromARenameForgesNoLogLine) {
    const std::string name = std::string("Name[") + kForgingNameShown + "]";
    const auto line = [&name](const char *kind, int count, int wait, int inGame) {
        return std::string("NS [") + kind + "]: " + name + " | Warn[" + std::to_string(count) + "] | WaitName[" +
               std::to_string(wait) + ".0] | Ping[30] | Loss[0] | Time[" + std::to_string(inGame) + ".00]";
    };
    RunChanges({
        {50.0f, kForgingName, MRES_IGNORED, kForgingName, {}, {}},
        {52.0f, "Carol", MRES_SUPERCEDE, kForgingName, {}, {}},
        {53.0f, "Dave", MRES_SUPERCEDE, kForgingName, {}, {}},
        {54.0f, "Erin", MRES_SUPERCEDE, kForgingName, {line("Debug", 3, 64, 14)}, {}},
        {55.0f, "Frank", MRES_SUPERCEDE, kForgingName, {line("Debug", 4, 65, 15)}, {}},
        {56.0f, "Grace", MRES_SUPERCEDE, kForgingName, {line("Debug", 5, 66, 16)}, {}},
        {57.0f, "Heidi", MRES_SUPERCEDE, kForgingName, {line("BAN", 6, 67, 17)}, {"kick #12\n"}},
    });
    EXPECT_FALSE(LogHasAForgedLine(*server));
}

// The real engine answers "" for a key the buffer lacks. Only a null answer is let through:
// an empty name is compared like any other, so early it is undone (the current name is
// written into the buffer) and counted.
TEST_F(NameExample, InfoWithoutANameIsComparedAsAnEmptyName) {
    RunChanges({{50.0f, "Bravo", MRES_IGNORED, "Bravo", {}, {}}});
    server->SetTime(51.0);
    server->ClearHookCalls();
    char noName[256] = "\\model\\gign"; // the engine's info buffers hold 256 bytes; the undo writes into it
    server->DispatchClientUserInfoChanged(server->ClientEdict(1), noName);
    EXPECT_EQ(LastNameCheckResult(), MRES_SUPERCEDE);
    server->Frames(3); // the echo of the undo
    RunChanges({{52.0f, "Carol", MRES_SUPERCEDE, "Bravo", {}, {}}});
    EXPECT_TRUE(NewVerdictLines().empty());
}

} // namespace
