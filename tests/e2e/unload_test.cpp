// An unload never leaves the plugin's jump in the engine's PM_PlaySound: a detach that cannot
// take it out is refused where Metamod lets it be refused, and reported where it cannot be;
// the library's own unload takes out a jump that is still there.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "sim/server/server.h"

namespace {

constexpr size_t kLogPrefixLength = 25; // "L 12/18/2026 - 21:00:00: "
const char kRefusal[] = "Can't unload plugin right now: PM_PlaySound can't be restored";
const char kForcedReport[] = "Forced unload: PM_PlaySound can't be restored";
const char kSimRestored[] = "PM_PlaySound still patched while the plugin is unloaded; original bytes restored";

std::vector<std::string> LogErrorTexts(const sim::Server &server) {
    std::vector<std::string> texts;
    for (const sim::MetaLogEntry &entry : server.LogErrors())
        texts.push_back(entry.text);
    return texts;
}

sim::ServerOptions Options() {
    sim::ServerOptions options;
    options.configText = "[General Options]\ndebug = 2\n";
    options.executeQueuedCommands = false; // the speeding player stays for the whole test
    return options;
}

// A map with one running player: the jump is in once he moves.
void StartMapWithRunner(sim::Server &server, double speedFactor = 1.0) {
    server.StartMap("de_dust2", 32);
    ASSERT_TRUE(server.Connect(1, "Alpha"));
    server.Enter(1);
    server.Move(1, sim::MoveStyle::Run, speedFactor);
    server.Frames(5);
    ASSERT_EQ(server.PlaySoundBytes()[0], 0xE9);
}

// The displacement lines of the log, from the warning count on ("Warn[3] | ...").
std::vector<std::string> DisplacementWarnings(const sim::Server &server) {
    std::vector<std::string> warnings;
    for (const std::string &line : server.LogLines()) {
        const size_t at = line.find("SH New [Debug]: Name[Alpha] | Warn[");
        if (line.size() > kLogPrefixLength && at == kLogPrefixLength)
            warnings.push_back(line.substr(line.find("Warn[")));
    }
    return warnings;
}

int WarningCount(const std::string &warning) { return std::stoi(warning.substr(sizeof("Warn[") - 1)); }

struct RefusalCase {
    PLUG_LOADTIME now;
    PL_UNLOAD_REASON reason;
};

TEST(UnloadSafety, ARoutineThatCannotBeRestoredRefusesEveryUnloadThatMayBeRefused) {
    const RefusalCase cases[] = {
        {PT_ANYTIME, PNL_NULL},       {PT_STARTUP, PNL_INI_DELETED}, {PT_CHANGELEVEL, PNL_FILE_NEWER},
        {PT_ANYTIME, PNL_COMMAND},    {PT_CHANGELEVEL, PNL_DELAYED}, {PT_ANYTIME, PNL_PLUGIN},
        {PT_ANYTIME, PNL_PLG_FORCED},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE("now " + std::to_string(c.now) + ", reason " + std::to_string(c.reason));
        sim::Server server(Options());
        ASSERT_TRUE(server.Load()) << server.LastError();
        StartMapWithRunner(server);
        const std::array<uint8_t, 5> jump = server.PlaySoundBytes();
        ASSERT_TRUE(server.LockPlaySoundPage()) << server.LastError();

        EXPECT_EQ(server.Detach(c.now, c.reason), 0);
        EXPECT_EQ(LogErrorTexts(server), std::vector<std::string>{kRefusal});
        EXPECT_TRUE(server.PluginRunning());
        EXPECT_EQ(server.PlaySoundBytes(), jump);
        EXPECT_TRUE(server.HostErrors().empty());
    }
}

// A refused unload changes nothing: the records keep their warnings, the hooks keep running,
// and once the page can be written again the next unload goes through cleanly.
TEST(UnloadSafety, ARefusedUnloadKeepsThePluginWorking) {
    sim::Server server(Options());
    ASSERT_TRUE(server.Load()) << server.LastError();
    StartMapWithRunner(server, 3.0); // warnings once it has sped up, a ban only after about 5 s
    server.Wait(2.5);
    const std::vector<std::string> before = DisplacementWarnings(server);
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(server.LockPlaySoundPage()) << server.LastError();

    ASSERT_EQ(server.Detach(PT_ANYTIME, PNL_COMMAND), 0);
    server.UnlockPlaySoundPage();
    const int played = server.PlaySoundCalls();
    server.Wait(2.0);
    EXPECT_GT(server.PlaySoundCalls(), played); // the footsteps reach the engine again
    const std::vector<std::string> after = DisplacementWarnings(server);
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(WarningCount(after[before.size()]), WarningCount(before.back()) + 1) << after[before.size()];

    EXPECT_EQ(server.Detach(PT_ANYTIME, PNL_COMMAND), 1);
    EXPECT_EQ(server.PlaySoundBytes(), server.PlaySoundOriginalBytes());
    EXPECT_EQ(LogErrorTexts(server), std::vector<std::string>{kRefusal});
    EXPECT_TRUE(server.HostErrors().empty());
}

// Metamod unloads after a forced command and a reload whatever Meta_Detach answers: the plugin
// tries once more, says so when the jump still cannot come out, and lets the unload go.
TEST(UnloadSafety, AForcedUnloadReportsAJumpThatCannotComeOut) {
    for (const PL_UNLOAD_REASON reason : {PNL_CMD_FORCED, PNL_RELOAD}) {
        SCOPED_TRACE("reason " + std::to_string(reason));
        sim::Server server(Options());
        ASSERT_TRUE(server.Load()) << server.LastError();
        StartMapWithRunner(server);
        ASSERT_TRUE(server.LockPlaySoundPage()) << server.LastError();

        EXPECT_EQ(server.Detach(PT_ANYTIME, reason), 1);
        EXPECT_EQ(LogErrorTexts(server), std::vector<std::string>{kForcedReport});
        EXPECT_FALSE(server.PluginLoaded());
        // What a real server would now run into, and the simulated one repairs.
        EXPECT_EQ(server.HostErrors(), std::vector<std::string>{kSimRestored});
    }
}

TEST(UnloadSafety, AnUnloadWithTheRoutineRestoredIsNotReported) {
    for (const PL_UNLOAD_REASON reason : {PNL_COMMAND, PNL_CMD_FORCED}) {
        SCOPED_TRACE("reason " + std::to_string(reason));
        sim::Server server(Options());
        ASSERT_TRUE(server.Load()) << server.LastError();
        StartMapWithRunner(server);
        EXPECT_EQ(server.Detach(PT_ANYTIME, reason), 1);
        EXPECT_TRUE(server.LogErrors().empty());
        EXPECT_EQ(server.PlaySoundBytes(), server.PlaySoundOriginalBytes());
        EXPECT_TRUE(server.HostErrors().empty());
    }
}

// Unloaded without Meta_Detach, the library takes its jump out as it goes.
TEST(UnloadSafety, TheLibrarysOwnUnloadTakesTheJumpOut) {
    enum class Before { NoMap, JumpIn, MapEnded };
    for (const Before before : {Before::NoMap, Before::JumpIn, Before::MapEnded}) {
        SCOPED_TRACE(static_cast<int>(before));
        sim::Server server(Options());
        ASSERT_TRUE(server.Load()) << server.LastError();
        if (before != Before::NoMap)
            StartMapWithRunner(server);
        if (before == Before::MapEnded)
            server.EndMap();

        server.Unload();
        EXPECT_FALSE(server.PluginLoaded());
        EXPECT_EQ(server.PlaySoundBytes(), server.PlaySoundOriginalBytes());
        EXPECT_TRUE(server.HostErrors().empty());
        const int played = server.PlaySoundCalls();
        server.PlaySoundAddress()(4, "player/pl_step1.wav", 0.5f, 0.8f, 0, 100); // straight to the engine
        EXPECT_EQ(server.PlaySoundCalls(), played + 1);
    }
}

} // namespace
