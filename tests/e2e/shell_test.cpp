// The plugin's outer shell through the simulated server: attach and detach, the getter
// table, the hook tables and their result codes, the arming of the movement hook,
// CreateInterface, and what stays behind when Metamod unloads the library.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/platform/platform.h"
#include "sim/server/server.h"

namespace {

// Keeps only the texts and drops the plugin pointer each entry also carries, so a test can compare
// the complete list with its expected strings at once; an extra error then fails the comparison
// just as a wrong text does.
std::vector<std::string> LogErrorTexts(const sim::Server &server) {
    std::vector<std::string> texts;
    for (const sim::MetaLogEntry &entry : server.LogErrors())
        texts.push_back(entry.text);
    return texts;
}

// Counts over the server's whole record, not over the last step, so the tests clear the record
// with ClearHookCalls before the frames they want to measure.
int CountHooks(const sim::Server &server, const std::string &event, sim::HookPhase phase) {
    int count = 0;
    for (const sim::HookCall &call : server.HookCalls())
        count += call.event == event && call.phase == phase ? 1 : 0;
    return count;
}

// A map with one running player, so that the movement code plays footsteps.
void StartMapWithRunner(sim::Server &server) {
    // No frame runs in this helper: when it returns the player has been told to run but has not
    // moved yet. The movement hook test depends on that to find the hook still armed.
    server.StartMap("de_dust2", 32);
    // A failed ASSERT leaves only this helper, not the calling test, which runs on without its
    // player; the failure is recorded all the same.
    ASSERT_TRUE(server.Connect(1, "Alpha"));
    server.Enter(1);
    server.Move(1, sim::MoveStyle::Run);
}

TEST(ShellAttach, SucceedsAndWritesAllEightGetters) {
    sim::Server server;
    ASSERT_TRUE(server.Load()) << server.LastError();
    EXPECT_EQ(server.QueryResult(), 1);
    EXPECT_EQ(server.AttachResult(), 1);
    EXPECT_TRUE(server.LogErrors().empty());
    EXPECT_TRUE(server.MetamodLog().empty());
    EXPECT_TRUE(server.HostErrors().empty());

    // Metamod takes a null getter as "no hooks of this kind", so the unused four must be null and
    // the other four must be the library's own exports.
    const META_FUNCTIONS &getters = server.Getters();
    EXPECT_EQ(getters.pfnGetEntityAPI, nullptr);
    EXPECT_EQ(getters.pfnGetEntityAPI_Post, nullptr);
    EXPECT_EQ(getters.pfnGetEntityAPI2, reinterpret_cast<GetEntityApi2Function>(server.Export("GetEntityAPI2")));
    EXPECT_EQ(getters.pfnGetEntityAPI2_Post,
              reinterpret_cast<GetEntityApi2Function>(server.Export("GetEntityAPI2_Post")));
    EXPECT_EQ(getters.pfnGetNewDLLFunctions, nullptr);
    EXPECT_EQ(getters.pfnGetNewDLLFunctions_Post, nullptr);
    EXPECT_EQ(getters.pfnGetEngineFunctions,
              reinterpret_cast<GetEngineFunctionsFunction>(server.Export("GetEngineFunctions")));
    EXPECT_EQ(getters.pfnGetEngineFunctions_Post,
              reinterpret_cast<GetEngineFunctionsFunction>(server.Export("GetEngineFunctions_Post")));
    // The equalities above would also hold if a getter and its export were both null; these two
    // checks rule that out for one table of each kind.
    EXPECT_NE(getters.pfnGetEntityAPI2, nullptr);
    EXPECT_NE(getters.pfnGetEngineFunctions_Post, nullptr);

    // These strings and load times are what Metamod sees of the plugin. The unloadable time,
    // PT_ANYTIME, is also the limit behind the refusals in the detach test below.
    const sim::PluginInfoText &info = server.PluginInfo();
    EXPECT_EQ(info.ifvers, "5:13");
    EXPECT_EQ(info.name, "Pacewarden");
    EXPECT_EQ(info.version, "1.0");
    EXPECT_EQ(info.date, "2015-12-25");
    EXPECT_EQ(info.logtag, "PCW");
    EXPECT_EQ(info.loadable, PT_CHANGELEVEL);
    EXPECT_EQ(info.unloadable, PT_ANYTIME);
}

// One way of calling Meta_Attach with missing arguments, and the single error it must log.
struct NullAttachCase {
    sim::AttachArgs args;
    const char *message;
};

TEST(ShellAttach, NullArgumentsAreRefusedWithTheFirstFailingTest) {
    // The first row tells the order of the tests: with both pointers null the message names
    // pMGlobals, so that one is looked at first and the second is never reported.
    const NullAttachCase cases[] = {
        {sim::AttachArgs::NullBoth, "Meta_Attach called with null pMGlobals"},
        {sim::AttachArgs::NullGlobals, "Meta_Attach called with null pMGlobals"},
        {sim::AttachArgs::NullGetters, "Meta_Attach called with null pMetaFunctionTable"},
    };
    for (const NullAttachCase &c : cases) {
        SCOPED_TRACE(c.message);
        sim::Server server;
        // Load would pass good arguments, so the steps are made one at a time here, in Metamod's
        // order: open the library, give it the engine functions, query it, and then attach with
        // the chosen nulls.
        ASSERT_TRUE(server.OpenPlugin()) << server.LastError();
        ASSERT_TRUE(server.GiveFnptrs());
        ASSERT_EQ(server.Query(), 1);
        // Fetched before the attach, because the plugin is no longer loaded after a refusal. The
        // address is only compared with the one in the log entry, never read through.
        const plugin_info_t *pluginId = server.PluginInfoAddress();
        EXPECT_EQ(server.Attach(PT_STARTUP, c.args), 0);
        // An ASSERT, since the next lines index the first entry; exactly one entry also shows that
        // the attach stopped at the first failing test.
        ASSERT_EQ(server.LogErrors().size(), 1u);
        EXPECT_EQ(server.LogErrors()[0].text, c.message);
        EXPECT_EQ(server.LogErrors()[0].plugin, pluginId);
        // Refused before anything was registered or printed.
        EXPECT_FALSE(server.CommandExists("pcw_cvar"));
        EXPECT_EQ(server.CvarString("pcw_version"), nullptr);
        EXPECT_EQ(server.ConsoleText(), "");
        EXPECT_FALSE(server.PluginLoaded());
    }
}

// A moment and a reason for the unload, with the value Meta_Detach must return: 1 lets the library
// go, 0 keeps it running.
struct DetachCase {
    PLUG_LOADTIME now;
    PL_UNLOAD_REASON reason;
    int result;
};

TEST(ShellDetach, OnlyAnUnforcedDetachDuringAPauseIsRefused) {
    // Metamod orders its load times, and PT_ANYPAUSE is the one that lies beyond PT_ANYTIME, the
    // plugin's unloadable value. So PT_ANYPAUSE with PNL_RELOAD gives 0, while PT_NEVER, the
    // lowest value, gives 1 with no force at all. During a pause only PNL_CMD_FORCED gets through;
    // PNL_PLG_FORCED does not.
    const DetachCase cases[] = {
        {PT_ANYPAUSE, PNL_COMMAND, 0},   {PT_ANYPAUSE, PNL_NULL, 0},          {PT_ANYPAUSE, PNL_PLG_FORCED, 0},
        {PT_ANYPAUSE, PNL_RELOAD, 0},    {PT_ANYPAUSE, PNL_CMD_FORCED, 1},    {PT_ANYTIME, PNL_COMMAND, 1},
        {PT_ANYTIME, PNL_CMD_FORCED, 1}, {PT_CHANGELEVEL, PNL_FILE_NEWER, 1}, {PT_STARTUP, PNL_INI_DELETED, 1},
        {PT_NEVER, PNL_NULL, 1},
    };
    for (const DetachCase &c : cases) {
        SCOPED_TRACE("now " + std::to_string(c.now) + ", reason " + std::to_string(c.reason));
        // A new server for each row, as an allowed detach unloads the library and would leave
        // nothing for the next row to detach.
        sim::Server server;
        ASSERT_TRUE(server.Load()) << server.LastError();
        EXPECT_EQ(server.Detach(c.now, c.reason), c.result);
        if (c.result == 0) {
            // A refusal must log exactly this one error and leave the plugin running; an allowed
            // detach must log nothing.
            EXPECT_EQ(LogErrorTexts(server), std::vector<std::string>{"Can't unload plugin right now"});
            EXPECT_TRUE(server.PluginRunning());
        } else {
            EXPECT_TRUE(server.LogErrors().empty());
            EXPECT_FALSE(server.PluginLoaded());
        }
        EXPECT_TRUE(server.HostErrors().empty());
    }
}

TEST(ShellDetach, ARefusedDetachLeavesThePatchAndTheHooksInPlace) {
    sim::Server server;
    ASSERT_TRUE(server.Load()) << server.LastError();
    StartMapWithRunner(server);
    // Enough frames for the runner's first movement call, which is when the patch goes into the
    // engine's sound routine; without a moving player there would be nothing for the refused
    // detach to leave in place.
    server.Frames(5);
    // 0xE9 is the x86 opcode of a near jump. With its four-byte offset it takes up the five bytes
    // compared here.
    ASSERT_EQ(server.PlaySoundBytes()[0], 0xE9);
    // All five bytes are kept, not just the opcode, so that a jump rewritten to another target
    // would show as a difference too.
    std::array<uint8_t, 5> patched = server.PlaySoundBytes();

    EXPECT_EQ(server.Detach(PT_ANYPAUSE, PNL_COMMAND), 0);
    EXPECT_EQ(server.PlaySoundBytes(), patched);
    // With the record emptied, one frame must give exactly one StartFrame call, which proves that
    // Metamod still calls the plugin after the refusal.
    server.ClearHookCalls();
    server.Frames(1);
    EXPECT_EQ(CountHooks(server, "StartFrame", sim::HookPhase::Pre), 1);

    // An allowed detach takes the jump out before the library goes.
    EXPECT_EQ(server.Detach(PT_ANYTIME, PNL_COMMAND), 1);
    EXPECT_EQ(server.PlaySoundBytes(), server.PlaySoundOriginalBytes());
    EXPECT_TRUE(server.HostErrors().empty());
}

// Every slot of a table, by name, for comparing whole tables.
std::vector<std::pair<std::string, bool>> FilledSlots(const DLL_FUNCTIONS &table) {
    // The names must stand in the order of the fields of DLL_FUNCTIONS, because a name is paired
    // with a slot by its index alone: index 25 is StartFrame, index 34 PM_Move. A name out of
    // place would make the tests report the wrong hook.
    static const char *const names[kGameFunctionCount] = {"GameInit",
                                                          "Spawn",
                                                          "Think",
                                                          "Use",
                                                          "Touch",
                                                          "Blocked",
                                                          "KeyValue",
                                                          "Save",
                                                          "Restore",
                                                          "SetAbsBox",
                                                          "SaveWriteFields",
                                                          "SaveReadFields",
                                                          "SaveGlobalState",
                                                          "RestoreGlobalState",
                                                          "ResetGlobalState",
                                                          "ClientConnect",
                                                          "ClientDisconnect",
                                                          "ClientKill",
                                                          "ClientPutInServer",
                                                          "ClientCommand",
                                                          "ClientUserInfoChanged",
                                                          "ServerActivate",
                                                          "ServerDeactivate",
                                                          "PlayerPreThink",
                                                          "PlayerPostThink",
                                                          "StartFrame",
                                                          "ParmsNewLevel",
                                                          "ParmsChangeLevel",
                                                          "GetGameDescription",
                                                          "PlayerCustomization",
                                                          "SpectatorConnect",
                                                          "SpectatorDisconnect",
                                                          "SpectatorThink",
                                                          "Sys_Error",
                                                          "PM_Move",
                                                          "PM_Init",
                                                          "PM_FindTextureType",
                                                          "SetupVisibility",
                                                          "UpdateClientData",
                                                          "AddToFullPack",
                                                          "CreateBaseline",
                                                          "RegisterEncoders",
                                                          "GetWeaponData",
                                                          "CmdStart",
                                                          "CmdEnd",
                                                          "ConnectionlessPacket",
                                                          "GetHullBounds",
                                                          "CreateInstancedBaselines",
                                                          "InconsistentFile",
                                                          "AllowLagCompensation"};
    std::vector<std::pair<std::string, bool>> filled;
    // Reads the struct as a plain array of pointers, which works because it holds nothing but
    // function pointers, each as large as a data pointer.
    const void *const *slots = reinterpret_cast<const void *const *>(&table);
    for (int i = 0; i < kGameFunctionCount; ++i)
        if (slots[i] != nullptr)
            filled.emplace_back(names[i], true);
    return filled;
}

// Builds a list of the same shape as FilledSlots returns. Vectors compare in order, so the names
// must be given in table order: ClientDisconnect (16) before ClientUserInfoChanged (20) before
// StartFrame (25).
std::vector<std::pair<std::string, bool>> Named(std::initializer_list<const char *> names) {
    std::vector<std::pair<std::string, bool>> list;
    for (const char *name : names)
        list.emplace_back(name, true);
    return list;
}

TEST(ShellHookTables, HandOutTheirHandlersAndNothingElse) {
    sim::Server server;
    ASSERT_TRUE(server.Load()) << server.LastError();
    // PM_Move is missing on purpose: no map has started yet, and that slot is filled only when one
    // is activated.
    EXPECT_EQ(FilledSlots(server.PreTable()),
              Named({"Spawn", "ClientDisconnect", "ClientUserInfoChanged", "StartFrame"}));
    EXPECT_EQ(FilledSlots(server.PostTable()),
              Named({"ClientConnect", "ClientPutInServer", "ServerActivate", "ServerDeactivate"}));
    // The engine getters exist but hook nothing. Comparing the bytes with a zeroed table finds a
    // filled slot anywhere, without a list of the engine's function names.
    const enginefuncs_t empty = {};
    EXPECT_EQ(std::memcmp(&server.EnginePreTable(), &empty, sizeof(empty)), 0);
    EXPECT_EQ(std::memcmp(&server.EnginePostTable(), &empty, sizeof(empty)), 0);
}

TEST(ShellHookTables, EveryHookLeavesMresIgnored) {
    sim::Server server;
    ASSERT_TRUE(server.Load()) << server.LastError();
    StartMapWithRunner(server);
    ASSERT_TRUE(server.Connect(2, "Bravo"));
    server.Enter(2);
    server.Frames(50);
    server.Rename(2, "Charlie"); // accepted: the first change
    server.Frames(5);
    server.Disconnect(2);
    server.StartMap("de_inferno", 16); // deactivation, spawns, activation, reconnection
    server.Frames(5);
    server.EndMap();

    // A set, so it matters which hooks were called and in which phase, not how often. The
    // comparison at the end works both ways: a hook that never ran fails it, and so does one that
    // nobody expected.
    std::set<std::pair<std::string, sim::HookPhase>> seen;
    for (const sim::HookCall &call : server.HookCalls()) {
        // MRES_IGNORED tells Metamod that the plugin did not replace or override the game's own
        // function. It is checked on each call, so one deviating call among many is found.
        EXPECT_EQ(call.mres, MRES_IGNORED) << call.event;
        seen.emplace(call.event, call.phase);
    }
    using P = sim::HookPhase;
    // PM_Move belongs here although the freshly filled table lacks it: each map start arms it, and
    // the running player then triggers it.
    const std::set<std::pair<std::string, sim::HookPhase>> expected = {
        {"Spawn", P::Pre},
        {"ClientDisconnect", P::Pre},
        {"ClientUserInfoChanged", P::Pre},
        {"StartFrame", P::Pre},
        {"PM_Move", P::Pre},
        {"ClientConnect", P::Post},
        {"ClientPutInServer", P::Post},
        {"ServerActivate", P::Post},
        {"ServerDeactivate", P::Post},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(server.NetName(1), "Alpha");
    EXPECT_TRUE(server.HostErrors().empty());
}

TEST(ShellHookTables, ASecondGetEntityApi2RebuildsTheTableAndMovesTheArmingThere) {
    sim::Server server;
    ASSERT_TRUE(server.Load()) << server.LastError();
    server.StartMap("de_dust2", 32);
    // Shows that the first activation wrote into Metamod's table, so that the later activation can
    // be seen to write elsewhere.
    ASSERT_NE(server.PreTable().pfnPM_Move, nullptr);

    auto getEntityApi2 = reinterpret_cast<GetEntityApi2Function>(server.Export("GetEntityAPI2"));
    ASSERT_NE(getEntityApi2, nullptr);
    DLL_FUNCTIONS second;
    // The filler makes an untouched slot non-null, so FilledSlots below would list it. If the
    // function skipped Think, for example, "Think" would appear among the names and fail the
    // comparison; a zeroed table would hide the omission.
    std::memset(&second, 0xA5, sizeof(second)); // every slot must be written
    // The version goes in and out through the same pointer: a matching one must be accepted with 1
    // and come back unchanged.
    int version = kGameInterfaceVersion;
    EXPECT_EQ(getEntityApi2(&second, &version), 1);
    EXPECT_EQ(version, kGameInterfaceVersion);
    EXPECT_EQ(FilledSlots(second), Named({"Spawn", "ClientDisconnect", "ClientUserInfoChanged", "StartFrame"}));
    EXPECT_EQ(second.pfnSpawn, server.PreTable().pfnSpawn);

    // The next activation arms the table handed out last, not Metamod's first copy.
    server.StartMap("de_inferno", 32);
    EXPECT_NE(second.pfnPM_Move, nullptr);
    EXPECT_NE(server.PreTable().pfnPM_Move, nullptr); // still armed from the first map
}

TEST(ShellMovementHook, ArmedAtActivationAndClearedAtTheFirstMovementCall) {
    sim::Server server;
    ASSERT_TRUE(server.Load()) << server.LastError();
    // Loading alone does not arm the hook; the slot stays null until a map is activated.
    EXPECT_EQ(server.PreTable().pfnPM_Move, nullptr);

    StartMapWithRunner(server);
    EXPECT_NE(server.PreTable().pfnPM_Move, nullptr);
    // Arming fills only a table slot. The engine's code is still untouched and is patched during
    // the first movement call.
    EXPECT_EQ(server.PlaySoundBytes(), server.PlaySoundOriginalBytes());

    server.ClearHookCalls();
    // The player moves through 100 frames, yet the hook may be called only once: that call puts in
    // the jump and empties its own slot, and from then on the jump does the work.
    server.Frames(100);
    EXPECT_EQ(CountHooks(server, "PM_Move", sim::HookPhase::Pre), 1);
    EXPECT_EQ(server.PreTable().pfnPM_Move, nullptr);
    EXPECT_EQ(server.PlaySoundBytes()[0], 0xE9);
    // Every footstep still reaches the engine's routine, with its own arguments.
    ASSERT_GE(server.PlaySoundCalls(), 3);
    // Without the minimum of three calls checked above, this loop would also pass on an empty
    // list.
    for (const sim::SoundCall &sound : server.Sounds()) {
        EXPECT_EQ(sound.channel, 4);
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; the rest of the sample name differs from step to step.
        EXPECT_EQ(sound.sample.rfind("player/pl_step", 0), 0u) << sound.sample;
        EXPECT_EQ(sound.volume, 0.5f);
        // An exact comparison of floats is right here, because the value must be passed on
        // unchanged and not calculated anew.
        EXPECT_EQ(sound.attenuation, 0.8f);
        EXPECT_EQ(sound.flags, 0);
        EXPECT_EQ(sound.pitch, 100);
        EXPECT_EQ(sound.stepCountdown, 300);
    }

    // Deactivation takes the jump out; the next activation arms again.
    server.EndMap();
    EXPECT_EQ(server.PlaySoundBytes(), server.PlaySoundOriginalBytes());
    server.StartMap("de_inferno", 32);
    EXPECT_NE(server.PreTable().pfnPM_Move, nullptr);
    // The new map begins like the first one: slot armed, engine bytes original.
    EXPECT_EQ(server.PlaySoundBytes(), server.PlaySoundOriginalBytes());
    server.ClearHookCalls();
    // The runner carries over to the new map without another Connect or Move, so a few frames are
    // enough to bring the next movement call.
    server.Frames(10);
    EXPECT_EQ(CountHooks(server, "PM_Move", sim::HookPhase::Pre), 1);
    EXPECT_EQ(server.PlaySoundBytes()[0], 0xE9);
    EXPECT_TRUE(server.HostErrors().empty());
}

TEST(ShellMovementHook, StaysArmedIntoTheNextMapWhenNobodyMoved) {
    sim::Server server;
    ASSERT_TRUE(server.Load()) << server.LastError();
    server.StartMap("de_dust2", 32);
    server.Frames(10); // no client: no movement call
    server.EndMap();
    // Ending the map does not empty the slot; only a movement call does. With no patch made, the
    // engine's bytes have stayed original throughout.
    EXPECT_NE(server.PreTable().pfnPM_Move, nullptr);
    EXPECT_EQ(server.PlaySoundBytes(), server.PlaySoundOriginalBytes());

    // Activation now meets a slot that is already filled. The first movement must still patch the
    // routine and clear the slot as usual.
    StartMapWithRunner(server);
    server.Frames(50);
    EXPECT_EQ(server.PreTable().pfnPM_Move, nullptr);
    EXPECT_EQ(server.PlaySoundBytes()[0], 0xE9);
}

TEST(ShellCreateInterface, OffersNothingAndWritesOnlyThroughANonNullPointer) {
    sim::Server server;
    ASSERT_TRUE(server.Load()) << server.LastError();
    auto factory = reinterpret_cast<CreateInterfaceFunction>(server.Export("CreateInterface"));
    ASSERT_NE(factory, nullptr);
    const char *const names[] = {"VREHLDS_HLDS_API_VERSION001", "VENGINE_HLDS_API_VERSION002", "", "anything"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // Starts at 0, the SDK's code for success, so that the 1 for failure can only have been
        // written by the call.
        int code = 0;
        EXPECT_EQ(factory(name, &code), nullptr);
        EXPECT_EQ(code, 1);
        // The caller may leave out the return code; the function must then still answer null and
        // not write through the pointer.
        EXPECT_EQ(factory(name, nullptr), nullptr);
    }
}

// A failed start-up registers the commands and the cvar before it fails; an allowed detach
// leaves them too. Either way Metamod unloads the library, keeps its own copy of the cvar and
// answers the commands itself, so nothing reaches unloaded code.
TEST(ShellUnload, CommandsAndCvarOutliveTheLibraryWithoutCallingIntoIt) {
    enum class Way { FailedStartUp, AllowedDetach };
    for (Way way : {Way::FailedStartUp, Way::AllowedDetach}) {
        SCOPED_TRACE(way == Way::FailedStartUp ? "failed start-up" : "allowed detach");
        sim::ServerOptions options;
        // The null path makes Load fail late, after the commands and the cvar are registered,
        // which is the state this case needs.
        if (way == Way::FailedStartUp)
            options.pluginPathAnswer = sim::PathAnswer::Null; // start-up step 8 fails
        sim::Server server(options);
        bool loaded = server.Load();
        if (way == Way::FailedStartUp) {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(server.AttachResult(), 0);
        } else {
            ASSERT_TRUE(loaded) << server.LastError();
            server.StartMap("de_dust2", 32);
            ASSERT_TRUE(server.Connect(1, "Alpha"));
            server.Enter(1);
            server.Move(1, sim::MoveStyle::Run);
            // Lets the runner move before the detach, so that the jump is in the engine's code and
            // the check of the original bytes at the end proves its removal.
            server.Frames(20);
            ASSERT_EQ(server.Detach(PT_ANYTIME, PNL_COMMAND), 1);
        }
        ASSERT_FALSE(server.PluginLoaded());
        EXPECT_TRUE(server.CommandExists("pcw_cvar"));
        EXPECT_TRUE(server.CommandExists("pcw_info"));

        // Drops what the start-up printed, so that the list below holds just the answers to the
        // three commands.
        server.ClearConsole();
        server.Console("pcw_cvar debug 2");
        server.Console("pcw_info");
        server.Console("pcw_version");
        // The two commands are answered by Metamod in the plugin's place, while the cvar still
        // prints its value as usual.
        EXPECT_EQ(server.ConsoleLines(), (std::vector<std::string>{
                                             "[metamod: command 'pcw_cvar' unavailable; plugin unloaded]",
                                             "[metamod: command 'pcw_info' unavailable; plugin unloaded]",
                                             "\"pcw_version\" is \"1.0\"",
                                         }));
        ASSERT_NE(server.CvarString("pcw_version"), nullptr);
        // Reads the text through the pointer, so the cvar must not depend on memory that went away
        // with the library.
        EXPECT_STREQ(server.CvarString("pcw_version"), "1.0");

        // The server goes on without the plugin: no hook is called any more.
        server.ClearHookCalls();
        // A complete map, from start through frames to end, passes the points at which the
        // plugin's spawn, activation, frame and deactivation hooks would have been called.
        server.StartMap("de_inferno", 32);
        server.Frames(20);
        server.EndMap();
        EXPECT_TRUE(server.HookCalls().empty());
        EXPECT_EQ(server.PlaySoundBytes(), server.PlaySoundOriginalBytes());
        EXPECT_TRUE(server.HostErrors().empty());
    }
}

// The host itself: a library that is no plugin, or no file at all, is refused with a clear
// message and nothing is called.
TEST(ShellHost, RefusesWhatIsNoPluginWithAClearMessage) {
    // The simulator's stock engine module serves as a real, loadable library that does not have a
    // plugin's exports.
    std::string engineModule =
        sim::platform::ExecutableDirectory() + "/engines/stock/" + sim::platform::EngineModuleFileName();
    // An empty result means the module was not built here; the test is then skipped, since Load
    // would fail for a different reason than the one meant.
    if (sim::ReadWholeFile(sim::platform::NativePath(engineModule)).empty())
        GTEST_SKIP() << "no engine module at " << engineModule;
    sim::ServerOptions options;
    options.pluginPath = engineModule; // a library, but without Meta_Query
    options.engineVariant = "none";
    sim::Server notAPlugin(options);
    EXPECT_FALSE(notAPlugin.Load());
    // Only the fixed beginning is compared, as the message goes on after the colon.
    EXPECT_EQ(notAPlugin.LastError().rfind("not a Metamod plugin (no export Meta_Query): ", 0), 0u)
        << notAPlugin.LastError();
    EXPECT_FALSE(notAPlugin.PluginLoaded());

    // The options are reused with only the path changed, so the engine variant stays "none" for
    // this case too.
    options.pluginPath = sim::platform::ExecutableDirectory() + "/no-such-plugin.bin";
    sim::Server missing(options);
    EXPECT_FALSE(missing.Load());
    // The message shows the path in the platform's own form, so the expected text has to go
    // through NativePath as well; otherwise the separators could differ.
    EXPECT_EQ(missing.LastError(), "plugin binary not found: " + sim::platform::NativePath(options.pluginPath));
}

} // namespace
