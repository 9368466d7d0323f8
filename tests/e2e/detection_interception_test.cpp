// The plugin's jump in the engine's PM_PlaySound over a server's life: armed at activation,
// written at the first movement call, taken out around every call of the routine, removed at
// deactivation and detach; every sound still reaches the engine with its own arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/server/server.h"

namespace {

constexpr size_t kLogPrefixLength = 25;

class Interception : public ::testing::Test {
  protected:
    void Start(const std::string &settingsText = "") {
        sim::ServerOptions options;
        options.configText = "[General Options]\ndebug = 2\n" + settingsText;
        options.executeQueuedCommands = false;
        server = std::make_unique<sim::Server>(options);
        ASSERT_TRUE(server->Load()) << server->LastError();
        original = server->PlaySoundOriginalBytes();
        EXPECT_EQ(server->PlaySoundBytes(), original);
    }

    bool Patched() const { return server->PlaySoundBytes()[0] == 0xE9 && server->PlaySoundBytes() != original; }
    bool Armed() const { return server->PreTable().pfnPM_Move != nullptr; }

    int InstallCalls() const {
        int calls = 0;
        for (const sim::HookCall &call : server->HookCalls())
            calls += call.event == "PM_Move" && call.phase == sim::HookPhase::Pre ? 1 : 0;
        return calls;
    }

    void PlayExaminedSound(float now, bool newFrame = true, int stepCountdown = 300) {
        server->SetTime(now);
        if (newFrame)
            server->DispatchStartFrame();
        playermove_t &move = server->MoveRecord();
        move.player_index = 0;
        move.flTimeStepSound = stepCountdown;
        move.onground = 0;
        move.oldbuttons = 0;
        server->PlaySoundAddress()(4, "player/pl_step1.wav", 0.5f, 0.8f, 0, 100);
    }

    std::vector<std::string> VerdictLines() const {
        std::vector<std::string> verdicts;
        for (const std::string &line : server->LogLines())
            if (line.find(" [Debug]: ") != std::string::npos || line.find(" [BAN]: ") != std::string::npos)
                verdicts.push_back(line.substr(kLogPrefixLength));
        return verdicts;
    }

    std::unique_ptr<sim::Server> server;
    std::array<uint8_t, 5> original{};
};

TEST_F(Interception, FollowsTheLifeOfEachMap) {
    Start();
    server->StartMap("de_dust2", 32);
    EXPECT_TRUE(Armed());
    EXPECT_FALSE(Patched());
    server->Frames(20); // no player moves: the slot stays armed, the routine untouched
    EXPECT_TRUE(Armed());
    EXPECT_FALSE(Patched());

    ASSERT_TRUE(server->Connect(1, "Alpha"));
    server->Enter(1);
    server->ClearHookCalls();
    server->Frames(1);
    EXPECT_TRUE(Patched());
    EXPECT_FALSE(Armed());
    server->Move(1, sim::MoveStyle::Run);
    server->Wait(4.0); // from standstill: the first step after about 0.4 s, then one per 0.3 s
    EXPECT_TRUE(Patched());
    EXPECT_EQ(InstallCalls(), 1);
    EXPECT_GE(server->PlaySoundCalls(), 10);

    server->EndMap();
    EXPECT_EQ(server->PlaySoundBytes(), original);
    const int played = server->PlaySoundCalls();
    server->PlaySoundAddress()(4, "player/pl_step2.wav", 0.5f, 0.8f, 0, 100); // reaches the engine directly
    EXPECT_EQ(server->PlaySoundCalls(), played + 1);

    server->StartMap("de_inferno", 32); // the player stays connected and enters again
    EXPECT_TRUE(Armed());
    EXPECT_EQ(server->PlaySoundBytes(), original);
    server->Frames(1);
    EXPECT_TRUE(Patched());

    EXPECT_EQ(server->Detach(), 1);
    EXPECT_EQ(server->PlaySoundBytes(), original);
    EXPECT_TRUE(server->HostErrors().empty());
}

// The jump is written by the pre hook of the first movement call, before the movement code
// runs for it, so that call's own sound (here the jump of a player who starts hopping) is
// already examined: it takes the anchor of the displacement check. The map has run a frame
// before (the clients' packets come before pfnStartFrame, so a frame start must precede).
TEST_F(Interception, FirstMovementCallsSoundIsExamined) {
    Start();
    server->StartMap("de_dust2", 32);
    server->Frames(1);
    ASSERT_TRUE(server->Connect(1, "Alpha"));
    server->SetTime(10.0);
    server->Enter(1);
    const Vector3 start = server->ClientEdict(1)->v.origin;
    server->Move(1, sim::MoveStyle::Jump);
    const int played = server->PlaySoundCalls();
    server->Frames(1); // its first command jumps; the game sees the command's end, 10.0107
    ASSERT_EQ(server->PlaySoundCalls(), played + 1);
    server->Stop(1);
    server->Teleport(1, start.x + 300.0f, start.y, start.z);
    PlayExaminedSound(10.001f, true, 0); // 300 units from the anchor: counted
    PlayExaminedSound(10.002f, true, 0); // again: reported with count 1
    EXPECT_EQ(VerdictLines(), std::vector<std::string>{"SH New [Debug]: Name[Alpha] | Warn[1] | WaitStep[10.5] | "
                                                       "Ping[30] | Loss[0] | Time[0.00]"});
}

TEST_F(Interception, EverySoundReachesTheEngineWithItsArguments) {
    Start();
    server->StartMap("de_dust2", 32);
    ASSERT_TRUE(server->Connect(1, "Alpha"));
    server->Enter(1);
    server->Frames(1);
    ASSERT_TRUE(Patched());

    struct Arguments {
        int channel;
        const char *sample;
        float volume;
        float attenuation;
        int flags;
        int pitch;
    };
    const Arguments cases[] = {
        {4, "player/pl_step1.wav", 0.5f, 0.8f, 0, 100},
        {2, "player/pl_jump2.wav", 1.0f, 0.0f, 0x80, 255},
        {-1, "", -3.5f, 1e-30f, -7, -100},
    };
    for (const Arguments &a : cases) {
        server->PlaySoundAddress()(a.channel, a.sample, a.volume, a.attenuation, a.flags, a.pitch);
        const std::optional<sim::SoundCall> sound = server->LastSound();
        ASSERT_TRUE(sound.has_value());
        EXPECT_EQ(sound->channel, a.channel);
        EXPECT_EQ(sound->sample, a.sample);
        EXPECT_EQ(std::memcmp(&sound->volume, &a.volume, sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(&sound->attenuation, &a.attenuation, sizeof(float)), 0);
        EXPECT_EQ(sound->flags, a.flags);
        EXPECT_EQ(sound->pitch, a.pitch);
        EXPECT_TRUE(Patched());
    }
}

// The same movement with the plugin in the routine and without it plays the same sounds.
TEST_F(Interception, MovementSoundsAreTheSameWithAndWithoutThePlugin) {
    Start();
    auto play = [this]() {
        server->Move(1, sim::MoveStyle::Run);
        server->Wait(2.0);
        server->Move(1, sim::MoveStyle::Jump);
        server->Wait(2.0);
        server->Move(1, sim::MoveStyle::Wade);
        server->Wait(2.0);
        server->Stop(1);
    };
    server->StartMap("de_dust2", 32);
    ASSERT_TRUE(server->Connect(1, "Alpha"));
    server->Enter(1);
    play();
    EXPECT_TRUE(Patched());
    const std::vector<sim::SoundCall> patched = server->Sounds();
    ASSERT_FALSE(patched.empty());

    ASSERT_EQ(server->Detach(), 1);
    server->StartMap("de_dust2", 32);
    const size_t before = server->Sounds().size();
    play();
    const std::vector<sim::SoundCall> plain(server->Sounds().begin() + static_cast<long>(before),
                                            server->Sounds().end());
    ASSERT_EQ(plain.size(), patched.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plain[i].sample, patched[i].sample);
        EXPECT_EQ(plain[i].channel, patched[i].channel);
        EXPECT_EQ(plain[i].volume, patched[i].volume);
        EXPECT_EQ(plain[i].attenuation, patched[i].attenuation);
        EXPECT_EQ(plain[i].flags, patched[i].flags);
        EXPECT_EQ(plain[i].pitch, patched[i].pitch);
        EXPECT_EQ(plain[i].gameTime, patched[i].gameTime);
    }
    EXPECT_TRUE(server->HostErrors().empty());
}

TEST_F(Interception, OnlyTheFirstSoundAfterAFrameStartIsExamined) {
    Start("pcw_warn = 1\n");
    server->StartMap("de_dust2", 32);
    ASSERT_TRUE(server->Connect(1, "Alpha"));
    server->SetTime(5.0);
    server->Enter(1);
    server->Frames(1);
    PlayExaminedSound(10.000f);
    PlayExaminedSound(10.001f, false); // same frame: plays, not examined
    PlayExaminedSound(10.002f);        // early after 10.000: counted only
    EXPECT_TRUE(VerdictLines().empty());
    EXPECT_TRUE(server->ServerCommands().empty());
    PlayExaminedSound(10.0025f); // reported with count 1, punished with count 2
    EXPECT_EQ(VerdictLines(),
              (std::vector<std::string>{
                  "SH [Debug]: Name[Alpha] | Warn[1] | WaitStep[10.0] | Ping[30] | Loss[0] | Time[5.00]",
                  "SH [BAN]: Name[Alpha] | Warn[2] | WaitStep[10.0] | Ping[30] | Loss[0] | Time[5.00]",
              }));
    EXPECT_EQ(server->ServerCommands(), std::vector<std::string>{"kick #1\n"});
}

// An activation while the jump is still in the routine (no deactivation before it) must not
// take the jump for the engine's own bytes: the routine would then call itself for ever.
TEST_F(Interception, ActivationWithTheJumpInPlaceKeepsTheEngineBytes) {
    Start();
    server->StartMap("de_dust2", 32);
    ASSERT_TRUE(server->Connect(1, "Alpha"));
    server->Enter(1);
    server->Frames(1);
    ASSERT_TRUE(Patched());
    const std::array<uint8_t, 5> jump = server->PlaySoundBytes();

    server->DispatchServerActivate(server->Edict(0), server->EdictCount(), 32);
    EXPECT_TRUE(Armed());
    server->Frames(1); // the player still in the game moves: the installation runs again
    EXPECT_FALSE(Armed());
    EXPECT_EQ(server->PlaySoundBytes(), jump);
    const int played = server->PlaySoundCalls();
    server->Move(1, sim::MoveStyle::Run);
    server->Wait(4.0);
    EXPECT_GE(server->PlaySoundCalls(), played + 10);

    server->EndMap();
    EXPECT_EQ(server->PlaySoundBytes(), original);
    server->Unload();
    EXPECT_TRUE(server->HostErrors().empty());
}

} // namespace
