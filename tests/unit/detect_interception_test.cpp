// The jump patch on PM_PlaySound: installation, the six arguments, the examination gate,
// removal, and the faults of a patch that cannot be written or taken out.
#include "detect_fake_host.h"

#include <cstring>

#include "os_pages.h"

namespace {

struct SoundCall {
    int channel;
    std::string sample;
    float volume;
    float attenuation;
    int flags;
    int pitch;
};
std::vector<SoundCall> playedSounds;

// Stands in for the engine's routine: a real function of this program, patched in place.
__attribute__((noinline, noclone)) void TestPlaySound(int channel, const char *sample, float volume, float attenuation,
                                                      int flags, int pitch) {
    playedSounds.push_back({channel, sample, volume, attenuation, flags, pitch});
}

// The movement code calls the routine through the record, never inlined.
void PlaySound(PlaySoundRoutine routine, int channel, const char *sample, float volume, float attenuation, int flags,
               int pitch) {
    PlaySoundRoutine volatile through = routine;
    through(channel, sample, volume, attenuation, flags, pitch);
}

void Footstep(PlaySoundRoutine routine) { PlaySound(routine, 4, "player/pl_step1.wav", 0.5f, 0.8f, 0, 100); }

std::vector<uint8_t> BytesAt(const void *address) {
    const uint8_t *bytes = static_cast<const uint8_t *>(address);
    return std::vector<uint8_t>(bytes, bytes + kJumpLength);
}

std::vector<uint8_t> JumpBytesFrom(const void *target) {
    JumpInstruction jump = {0xE9, JumpDisplacement(target, reinterpret_cast<const void *>(&InterceptPlaySound))};
    return BytesAt(&jump);
}

void ResetCodePatch() {
    RemoveSoundPatch();
    memset(codePatch.targets, 0, sizeof codePatch.targets);
    memset(codePatch.savedBytes, 0, sizeof codePatch.savedBytes);
    codePatch.patchLength = 0;
    codePatch.jumpBytes = {0xE9, 0};
    enginePlaySound = nullptr;
    savedMove = nullptr;
    frameArmed = 0;
}

class InterceptionTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        ResetCodePatch();
        playedSounds.clear();
        original = BytesAt(reinterpret_cast<const void *>(&TestPlaySound));
        fakeHost.move.PM_PlaySound = TestPlaySound;
        fakeHost.move.player_index = 0;
        fakeHost.move.flTimeStepSound = 300;
        record = EnterGame(0, "Runner", 5.0f);
        record->vars->origin = {10.0f, 20.0f, 30.0f};
        SetTime(100.0f);
    }

    void TearDown() override {
        ResetCodePatch();
        DetectTest::TearDown();
    }

    void ArmAndInstall() {
        Arm();
        fakeHost.preHooks.pfnPM_Move(&fakeHost.move, 1);
    }

    // What the activation hook does last: the next movement call installs the jump.
    static void Arm() {
        ArmSoundInterception();
        fakeHost.preHooks.pfnPM_Move = OnFirstPlayerMove;
    }

    bool Examined() const { return record->lastOrigin.x == 10.0f && record->stepWaitUntil != 0.0f; }

    std::vector<uint8_t> original;
    PlayerRecord *record = nullptr;
};

TEST(JumpPatch, DisplacementBytes) {
    struct Case {
        uintptr_t target;
        uintptr_t replacement;
        uint8_t bytes[kJumpLength];
    };
    const Case cases[] = {
        {0x10000000u, 0x10001000u, {0xE9, 0xFB, 0x0F, 0x00, 0x00}},
        {0x10001000u, 0x10000000u, {0xE9, 0xFB, 0xEF, 0xFF, 0xFF}},
        {0x10000000u, 0x10000005u, {0xE9, 0x00, 0x00, 0x00, 0x00}},
        {0xFFFFFF00u, 0x00000100u, {0xE9, 0xFB, 0x01, 0x00, 0x00}}, // wraps around the address space
    };
    for (const Case &c : cases) {
        const JumpInstruction jump = {0xE9, JumpDisplacement(reinterpret_cast<const void *>(c.target),
                                                             reinterpret_cast<const void *>(c.replacement))};
        EXPECT_EQ(memcmp(&jump, c.bytes, kJumpLength), 0) << std::hex << c.target << " -> " << c.replacement;
    }
}

TEST_F(InterceptionTest, LifeOfThePatch) {
    EXPECT_FALSE(RemoveSoundPatch()); // nothing recorded: nothing written
    EXPECT_EQ(BytesAt(reinterpret_cast<const void *>(&TestPlaySound)), original);

    Arm();
    EXPECT_EQ(savedMove, nullptr);
    fakeHost.meta.mres = MRES_UNSET;
    fakeHost.preHooks.pfnPM_Move(&fakeHost.move, 1);
    EXPECT_EQ(fakeHost.meta.mres, MRES_IGNORED);
    EXPECT_EQ(fakeHost.preHooks.pfnPM_Move, nullptr);
    EXPECT_EQ(savedMove, &fakeHost.move);
    EXPECT_EQ(codePatch.targets[0], reinterpret_cast<void *>(&TestPlaySound));
    EXPECT_EQ(codePatch.targets[1], nullptr);
    EXPECT_EQ(enginePlaySound, TestPlaySound);
    EXPECT_EQ(codePatch.patchLength, kJumpLength);
    EXPECT_EQ(BytesAt(codePatch.savedBytes[0]), original);
    EXPECT_EQ(BytesAt(&codePatch.jumpBytes), JumpBytesFrom(reinterpret_cast<const void *>(&TestPlaySound)));
    EXPECT_EQ(BytesAt(reinterpret_cast<const void *>(&TestPlaySound)),
              JumpBytesFrom(reinterpret_cast<const void *>(&TestPlaySound)));

    const SoundCall sounds[] = {
        {4, "player/pl_step1.wav", 0.5f, 0.8f, 0, 100},
        {2, "player/pl_jump2.wav", 1.0f, 0.0f, 0x80, 255},
        {-1, "", -3.5f, 1e-30f, -7, -100},
    };
    for (const SoundCall &sound : sounds) {
        PlaySound(TestPlaySound, sound.channel, sound.sample.c_str(), sound.volume, sound.attenuation, sound.flags,
                  sound.pitch);
        EXPECT_EQ(BytesAt(reinterpret_cast<const void *>(&TestPlaySound)),
                  JumpBytesFrom(reinterpret_cast<const void *>(&TestPlaySound)));
    }
    ASSERT_EQ(playedSounds.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(playedSounds[i].channel, sounds[i].channel);
        EXPECT_EQ(playedSounds[i].sample, sounds[i].sample);
        EXPECT_EQ(memcmp(&playedSounds[i].volume, &sounds[i].volume, sizeof(float)), 0);
        EXPECT_EQ(memcmp(&playedSounds[i].attenuation, &sounds[i].attenuation, sizeof(float)), 0);
        EXPECT_EQ(playedSounds[i].flags, sounds[i].flags);
        EXPECT_EQ(playedSounds[i].pitch, sounds[i].pitch);
    }

    EXPECT_TRUE(RemoveSoundPatch());
    EXPECT_EQ(BytesAt(reinterpret_cast<const void *>(&TestPlaySound)), original);
    EXPECT_TRUE(RemoveSoundPatch()); // again: the same bytes
    EXPECT_EQ(BytesAt(reinterpret_cast<const void *>(&TestPlaySound)), original);
    EXPECT_EQ(codePatch.targets[0], reinterpret_cast<void *>(&TestPlaySound));

    frameArmed = 1; // after removal sounds reach the routine directly and nothing is examined
    Footstep(TestPlaySound);
    EXPECT_EQ(playedSounds.size(), 4u);
    EXPECT_EQ(frameArmed, 1);
    EXPECT_TRUE(fakeHost.console.empty());
}

// The replacement leaves MRES_IGNORED, like every hook.
TEST_F(InterceptionTest, TheReplacementLeavesMresIgnored) {
    ArmAndInstall();
    for (uint8_t armed : {0, 1}) {
        frameArmed = armed;
        fakeHost.meta.mres = MRES_UNSET;
        Footstep(TestPlaySound);
        EXPECT_EQ(fakeHost.meta.mres, MRES_IGNORED) << "armed " << static_cast<int>(armed);
    }
}

// Code pages as a module maps them: a write lands wherever it is asked to, at an odd address
// near the start of a page as well as across the end of one.
TEST(CodeWrite, LandsAnywhereInReadOnlyCode) {
    uint8_t *code = MakeCodePages();
    if (code == nullptr)
        GTEST_SKIP() << "no code pages on this system";
    const uint8_t bytes[kJumpLength] = {0xE9, 0x11, 0x22, 0x33, 0x44};
    for (size_t offset : {1u, 3u, 100u, 4093u, 4094u, 4096u}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(WriteCodeBytes(code + offset, bytes, kJumpLength));
        EXPECT_EQ(memcmp(code + offset, bytes, kJumpLength), 0);
    }
}

TEST_F(InterceptionTest, OnlyTheFirstSoundAfterAFrameStartIsExamined) {
    ArmAndInstall();
    frameArmed = 1;
    frameArmed = 1; // several frame starts without a sound still give one examination
    Footstep(TestPlaySound);
    EXPECT_TRUE(Examined());
    EXPECT_EQ(frameArmed, 0);
    record->vars->origin = {11.0f, 20.0f, 30.0f};
    Footstep(TestPlaySound);
    EXPECT_EQ(record->lastOrigin.x, 10.0f);
    EXPECT_EQ(playedSounds.size(), 2u);
    frameArmed = 1;
    Footstep(TestPlaySound);
    EXPECT_EQ(record->lastOrigin.x, 11.0f);
}

TEST_F(InterceptionTest, SoundsThatUseUpTheFrameWithoutAnExamination) {
    struct Case {
        const char *what;
        void (*prepare)(InterceptionTest *test);
    };
    const Case cases[] = {
        {"checks off", [](InterceptionTest *) { settings.pcw_enable = 0; }},
        {"dead player", [](InterceptionTest *) { fakeHost.edicts[1].v.deadflag = DEAD_DEAD; }},
        {"no such client", [](InterceptionTest *) { fakeHost.move.player_index = kMaxClients; }},
        {"negative client", [](InterceptionTest *) { fakeHost.move.player_index = -1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetCodePatch();
        record = EnterGame(0, "Runner", 5.0f);
        settings.pcw_enable = 1;
        fakeHost.edicts[1].v.deadflag = DEAD_NO;
        fakeHost.move.player_index = 0;
        record->lastOrigin = {0.0f, 0.0f, 0.0f};
        ArmAndInstall();
        c.prepare(this);
        frameArmed = 1;
        playedSounds.clear();
        Footstep(TestPlaySound);
        EXPECT_EQ(frameArmed, 0);
        settings.pcw_enable = 1;
        fakeHost.edicts[1].v.deadflag = DEAD_NO;
        fakeHost.move.player_index = 0;
        Footstep(TestPlaySound); // the next sound of the frame is not examined either
        EXPECT_EQ(playedSounds.size(), 2u);
        EXPECT_EQ(record->lastOrigin.x, 0.0f);
        EXPECT_EQ(record->stepWaitUntil, 0.0f);
    }
}

TEST_F(InterceptionTest, DisplacementPunishmentEndsTheExamination) {
    ArmAndInstall();
    settings.pcw_new_warn = 1;
    record->anchorOrigin = {-500.0f, 20.0f, 30.0f};
    record->anchorUntil = 200.0f;
    record->displacementWarnings = 1;
    record->stepWaitUntil = 150.0f; // an early footstep, if the step check ran
    record->stepWarnings = 1;
    frameArmed = 1;
    Footstep(TestPlaySound);
    EXPECT_EQ(fakeHost.commands, std::vector<std::string>{"kick #12\n"});
    EXPECT_EQ(record->stepWarnings, 0);
    EXPECT_EQ(record->stepWaitUntil, 0.0f); // cleared by the punishment, not renewed
    EXPECT_EQ(record->stepDecayAt, 0.0f);
}

TEST_F(InterceptionTest, OneSoundCanBringBothReports) {
    ArmAndInstall();
    record->anchorOrigin = {-500.0f, 20.0f, 30.0f};
    record->anchorUntil = 200.0f;
    record->displacementWarnings = 1;
    record->stepWaitUntil = 150.0f;
    record->stepWarnings = 1;
    frameArmed = 1;
    Footstep(TestPlaySound);
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "SH New [Debug]: Name[Runner] | Warn[1] | WaitStep[200.0] | Ping[30] | Loss[0] | Time[95.00]",
                  "SH [Debug]: Name[Runner] | Warn[1] | WaitStep[150.0] | Ping[30] | Loss[0] | Time[95.00]",
              }));
    EXPECT_EQ(record->displacementWarnings, 2);
    EXPECT_EQ(record->stepWarnings, 2);
}

TEST_F(InterceptionTest, ActivationWithTheJumpStillInPlaceKeepsTheEngineBytes) {
    ArmAndInstall();
    ArmAndInstall(); // no deactivation in between
    EXPECT_EQ(BytesAt(codePatch.savedBytes[0]), original);
    frameArmed = 1;
    Footstep(TestPlaySound);
    EXPECT_EQ(playedSounds.size(), 1u);
    EXPECT_TRUE(Examined());
    EXPECT_TRUE(RemoveSoundPatch());
    EXPECT_EQ(BytesAt(reinterpret_cast<const void *>(&TestPlaySound)), original);
}

// A movement record without the engine's routine: nothing to patch, and the console says so.
TEST_F(InterceptionTest, MovementRecordWithoutTheRoutine) {
    fakeHost.move.PM_PlaySound = nullptr;
    ArmAndInstall();
    EXPECT_EQ(fakeHost.console, std::vector<std::string>{"Error Hook \"PM_PlaySound\"\n\n"});
    EXPECT_EQ(fakeHost.preHooks.pfnPM_Move, nullptr);
    EXPECT_EQ(codePatch.targets[0], nullptr);
}

TEST_F(InterceptionTest, FailedInstallationSaysSoOnce) {
    LockedCode locked;
    if (!MakeLockedCode(&locked))
        GTEST_SKIP() << "no read-only code page on this system";
    const std::vector<uint8_t> lockedBytes = BytesAt(locked.code);
    fakeHost.move.PM_PlaySound = reinterpret_cast<PlaySoundRoutine>(locked.code);
    ArmAndInstall();
    EXPECT_EQ(fakeHost.console, std::vector<std::string>{"Error Hook \"PM_PlaySound\"\n\n"});
    EXPECT_EQ(fakeHost.preHooks.pfnPM_Move, nullptr); // no second attempt before the next activation
    EXPECT_EQ(BytesAt(locked.code), lockedBytes);
    frameArmed = 1;
    Footstep(fakeHost.move.PM_PlaySound); // plays unexamined
    EXPECT_EQ(frameArmed, 1);
    EXPECT_EQ(fakeHost.console.size(), 1u);
}

// The jump is in the routine and cannot be taken out: calling the routine would lead back
// into the replacement, so the sound is skipped, and the console hears of it once.
TEST_F(InterceptionTest, JumpThatCannotBeTakenOutSkipsTheRoutine) {
    LockedCode locked;
    if (!MakeLockedCode(&locked))
        GTEST_SKIP() << "no read-only code page on this system";
    const PlaySoundRoutine routine = reinterpret_cast<PlaySoundRoutine>(locked.code);
    fakeHost.move.PM_PlaySound = routine;
    ArmAndInstall();
    fakeHost.console.clear();
    const std::vector<uint8_t> jump = JumpBytesFrom(locked.code);
    memcpy(locked.alias, jump.data(), jump.size());

    frameArmed = 1;
    Footstep(routine);
    Footstep(routine);
    EXPECT_EQ(fakeHost.console, std::vector<std::string>{"[PCW] Error Unhook \"PM_PlaySound\": the engine's routine "
                                                         "cannot be restored, its sounds are skipped\n"});
    EXPECT_TRUE(Examined()); // the examination does not depend on the routine
    EXPECT_EQ(BytesAt(locked.code), jump);

    ArmAndInstall(); // a new installation may say it again
    fakeHost.console.clear();
    Footstep(routine);
    EXPECT_EQ(fakeHost.console.size(), 1u);
}

// Some engines' code pages are writable already: installation, every sound and the removal
// leave such a page exactly as writable as it was.
TEST_F(InterceptionTest, ARoutineOnAWritablePageKeepsItsProtection) {
    uint8_t *page = AllocatePages(1);
    ASSERT_NE(page, nullptr);
    memset(page, 0x90, PageSize());
    page[0] = 0xC3; // the whole routine: return
    const std::vector<uint8_t> routineBytes = BytesAt(page);
    ASSERT_TRUE(SetPageAccess(page, PageAccess::ReadWriteExecute));
    const PlaySoundRoutine routine = reinterpret_cast<PlaySoundRoutine>(reinterpret_cast<uintptr_t>(page));
    fakeHost.move.PM_PlaySound = routine;
    const auto expectWritable = [page](const char *when) {
        PageAccess access = PageAccess::None;
        ASSERT_TRUE(PageAccessOf(page, &access)) << when;
        EXPECT_EQ(PageAccessName(access), std::string("rwx")) << when;
    };

    ArmAndInstall();
    EXPECT_EQ(BytesAt(page), JumpBytesFrom(page));
    expectWritable("after the installation");
    frameArmed = 1;
    Footstep(routine); // out, the routine, in again
    EXPECT_TRUE(Examined());
    expectWritable("after a sound");
    EXPECT_TRUE(RemoveSoundPatch());
    EXPECT_EQ(BytesAt(page), routineBytes);
    expectWritable("after the removal");
}

TEST_F(InterceptionTest, RoutineIsRestoredOnlyWithoutTheJump) {
    EXPECT_TRUE(RoutineIsRestored()); // nothing written yet
    ArmAndInstall();
    EXPECT_FALSE(RoutineIsRestored());
    EXPECT_TRUE(RemoveSoundPatch());
    EXPECT_TRUE(RoutineIsRestored());
}

// The library's own unload puts the engine's bytes back only where its own jump still is.
TEST_F(InterceptionTest, TheLibrarysUnloadTakesOutOnlyItsOwnJump) {
    enum class Before { NothingInstalled, JumpIn, JumpTakenOut, OtherBytesOverIt };
    struct Case {
        Before before;
        bool takenOut;
    };
    const Case cases[] = {
        {Before::NothingInstalled, false},
        {Before::JumpIn, true},
        {Before::JumpTakenOut, false},
        {Before::OtherBytesOverIt, false},
    };
    const uint8_t otherBytes[kJumpLength] = {0xE9, 0x11, 0x22, 0x33, 0x44}; // another module's jump
    void *target = reinterpret_cast<void *>(&TestPlaySound);
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.before));
        ResetCodePatch();
        if (c.before != Before::NothingInstalled)
            ArmAndInstall();
        if (c.before == Before::JumpTakenOut)
            RemoveSoundPatch();
        if (c.before == Before::OtherBytesOverIt) {
            ASSERT_TRUE(WriteCodeBytes(target, otherBytes, kJumpLength));
        }
        const std::vector<uint8_t> held = BytesAt(target);

        EXPECT_EQ(TakeOutJumpLeftBehind(), c.takenOut);
        EXPECT_EQ(BytesAt(target), c.takenOut ? original : held);
        ASSERT_TRUE(WriteCodeBytes(target, original.data(), kJumpLength));
    }
}

} // namespace
