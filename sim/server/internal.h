// Internals of the simulated server shared by its source files: the state of one server
// (engine, Metamod, game library) and the routines each part offers the others.
#pragma once

#include <array>
#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/server/server.h"

namespace sim {

constexpr int kMaxClients = 32;
constexpr int kInfoBufferSize = 256;      // the engine's MAX_INFO_STRING
constexpr int kNameSize = 32;             // the engine's client name buffer
constexpr int kExtraEntities = 64;        // edicts beyond the world and the client slots
constexpr int kMaxCommandsPerPacket = 62; // the engine refuses larger move batches

// One command of the client model: its number (the client's outgoing sequence counts every
// command, sent or choked) and its length.
struct NetCommand {
    int64_t sequence = 0;
    int msec = 0;
    int lerpMsec = 100;
};

// The engine's record of one packet it sent a client (client_frame_t's senttime and ping_time).
struct EngineFrameRecord {
    double sentTime = 0.0;  // the server's real time; 0: never sent
    float pingTime = -1.0f; // set when the client acknowledges the packet
};
constexpr int kEngineFrameRecords = 64; // SV_UPDATE_BACKUP with more than one player

// The engine's side of a client's ping and loss (net_stats.cpp).
struct EngineNetStats {
    bool modelled = false;        // false: pfnGetPlayerStats answers ClientSlot::ping and loss as given
    double roundTrip = 0.0;       // seconds from a packet of the server to the client's answer, without jitter
    int reportedLoss = 0;         // the loss byte the client writes into every move packet
    double messageInterval = 5.0; // next_messageinterval: 1 / cl_updaterate, clamped
    double connectionStarted = 0.0;
    double nextMessageTime = 0.0;
    int64_t outgoingSequence = 0;
    int64_t acknowledged = 0; // the newest of the server's packets the client had received
    float latency = 0.0f;     // client_t::latency, seconds
    float packetLoss = 0.0f;  // client_t::packet_loss, percent
    std::array<EngineFrameRecord, kEngineFrameRecords> frames = {};
};

// One packet on its way: the commands made since the previous one (oldest first) and the
// backups, the commands just before them (newest first, as the engine indexes them).
struct NetPacket {
    double arriveAt = 0.0;    // the server's real time
    int64_t sequence = 0;     // of its newest command
    double answersUpTo = 0.0; // the server's packets sent by this real time had reached the client
    std::vector<NetCommand> fresh;
    std::vector<NetCommand> backups;
};

// The client's own game and its connection (ConnectionProfile), as the server meets them.
struct NetClient {
    ConnectionProfile profile;
    SpeedHack hack;
    double hackSince = 0.0; // real time the hack was switched on
    uint64_t random = 0;
    // The client.
    double nextFrameAt = 0.0; // real time its next frame ends
    double clientClock = 0.0; // its own clock (hacked and drifting)
    double nextSendAt = 0.0;  // on its own clock
    double carryMicroseconds = 0.0;
    uint64_t frames = 0; // frames made, for the empty commands of ConnectionProfile::zeroMsecFrames
    int64_t sequence = 0;
    std::vector<NetCommand> choked; // made since the last packet
    std::deque<NetCommand> history; // the last commands sent, for backups
    double loadingUntil = 0.0;      // real time: a map load, no frames
    double collapseUntil = 0.0, nextCollapseAt = 0.0, nextHitchAt = 0.0;
    // The connection.
    bool lossBad = false; // in a run of lost packets
    double stallFrom = 0.0, stallUntil = 0.0, nextStallAt = 0.0;
    double lastArrival = 0.0;
    double linkFreeAt = 0.0; // the uplink has sent everything before this (real time)
    std::deque<NetPacket> wire;
    // The engine's side (netchan, client_t::lastcmd).
    int64_t lastSequenceSeen = -1;
    NetCommand lastCommand{0, 0, 100}; // client_t::lastcmd
};

// What a ReHLDS engine keeps per client for its move-command limits and its speed check
// (CUserCmdTimeLimiter's usercmd_state_t, CMoveCommandRateLimiter's counts); cleared when a
// client connects (not at a map change).
struct EngineCommandState {
    unsigned ticksThisFrame = 0;
    unsigned nullStreak = 0;
    // The speed check, in whole milliseconds of the engine's real clock (uint64 as the engine's).
    uint64_t msecTime = 0;       // the client's clock: the real time of its first command + its msec since
    uint64_t lastUpdateTime = 0; // the real time of its last command
    double averageMsec = 0.0;    // summed msec of the commands of this window (+ the last window's mean)
    double averageServerTime = 0.0;
    uint64_t windowCommands = 0;
    double stableMsec = 0.0;       // msec of commands within the scales since the last warning was taken back
    unsigned warnings[2] = {0, 0}; // speedhack, slow motion
    // The rate limiter.
    int commandsSinceCheck = 0;
    float averageRate = 0.0f;
};

// One command as the engine reads it from a packet (or makes it for a bot).
enum class CommandSource {
    Packet,   // a new command of a packet, or one of its backups replayed (the limits apply)
    LastCopy, // the client's last command run again for a lost one it has no backup of
    Bot,      // pfnRunPlayerMove
};

// One client slot as the engine keeps it (client_t), with the movement the client makes.
struct ClientSlot {
    bool connected = false;     // ClientConnect accepted
    bool inGame = false;        // ClientPutInServer done: the client sends movement commands
    bool carriedInGame = false; // was in the game when the map ended: enters again on the next
    int userId = 0;
    char name[kNameSize] = {};           // the engine's copy; netname points here
    char userInfo[kInfoBufferSize] = {}; // the info buffer the game reads
    int ping = 30;
    int loss = 0;
    EngineNetStats netStats; // when modelled, the engine's own estimate replaces ping and loss
    std::string address;
    bool userInfoPending = false; // pfnSetClientKeyValue changed it: reported on a later frame
    uint64_t userInfoFlaggedAtFrame = 0;

    // What the client's own input does.
    ClientKind kind = ClientKind::Networked;
    bool gameBot = true; // a fake client the game made: it sets FL_FAKECLIENT again at spawn
    bool proxy = false;  // an HLTV proxy
    MoveStyle style = MoveStyle::Stand;
    double speedFactor = 1.0;
    int msec = 10;
    int lerpMsec = 100; // usercmd_t::lerp_msec the client puts in its commands
    double owedMicroseconds = 0.0;
    double readAt = 0.0; // the wall time its packets were last read: an ideal client sends what has passed since
    int lastButtons = 0;

    // Movement state the engine keeps between commands (in the real engine: entvars).
    int stepCountdown = 0; // flTimeStepSound
    int stepLeft = 0;
    unsigned stepCounter = 0; // picks the step sample, as the game's random pick would
    int onground = 0;
    int waterlevel = 0;
    Vector3 origin = {};
    Vector3 velocity = {};
    float groundZ = 0.0f;
    float fallVelocity = 0.0f;
    double timeBase = 0.0;   // the client's command clock (svtimebase)
    float yaw = 0.0f;        // facing, degrees; 0 runs along +x
    float maxSpeed = 250.0f; // pev->maxspeed, from the weapon carried
    std::string weapon = "usp";

    // The engine's clock brake (client_t::connecttime, cmdtime, ignorecmdtime).
    double connectTime = 0.0;
    double commandTime = 0.0;
    double ignoreCommandsUntil = 0.0;
    EngineCommandState limits; // a ReHLDS engine's
    ClientCommandStats stats;
    // Set: the client and connection model plays this networked client (net_client.cpp).
    std::shared_ptr<NetClient> net;
};

// Movement input and body state the game's movement code reads beside playermove_t
// (the real record carries them at offsets the plugin does not read).
struct MoveSide {
    int msec = 0;
    int buttons = 0;
    MoveStyle style = MoveStyle::Stand;
    ClientSlot *client = nullptr;
    float serverMaxSpeed = 320.0f; // sv_maxspeed
};

// One cvar as Metamod copies it for a plugin: name and string duplicated.
struct MetaCvar {
    std::unique_ptr<cvar_t> record;
    std::string name;
    std::string initial;
};

struct MetaCommand {
    std::string name;
    void (*handler)() = nullptr;
    bool pluginLoaded = true;
};

struct MetaPlugin {
    void *library = nullptr;
    bool loaded = false;   // the library is mapped
    bool attached = false; // Meta_Attach answered 1 and nothing detached it since
    std::string copyPath;  // native path of the loaded copy
    plugin_info_t *info = nullptr;
    PluginInfoText infoText;
    mutil_funcs_t utilities = {};
    META_FUNCTIONS getters = {};
    DLL_FUNCTIONS preTable = {};
    DLL_FUNCTIONS postTable = {};
    NEW_DLL_FUNCTIONS newPreTable = {};
    NEW_DLL_FUNCTIONS newPostTable = {};
    enginefuncs_t enginePreTable = {};
    enginefuncs_t enginePostTable = {};
    bool havePre = false, havePost = false, haveNewPre = false, haveNewPost = false;
    bool haveEnginePre = false, haveEnginePost = false;
    meta_globals_t globals = {};
    DLL_FUNCTIONS gameTableCopy = {};
    NEW_DLL_FUNCTIONS gameNewTableCopy = {};
    gamedll_funcs_t gameFunctions = {};
    enginefuncs_t engineTable = {}; // the table handed to GiveFnptrsToDll
    int queryResult = -1;
    int attachResult = -1;
    int detachResult = -1;
};

struct ServerState {
    ServerOptions options;
    std::string lastError;
    // The game event being dispatched now (null between events) and how many are nested.
    const char *dispatching = nullptr;
    int dispatchDepth = 0;

    // Files.
    std::string root; // native
    bool ownRoot = false;
    std::string pluginDirectory; // native, with a trailing separator
    std::string reportedPath;    // what pfnGetPluginPath answers (Normal)
    std::string reportedBuffer;  // Metamod's static buffer
    std::string gameInfoBuffer;
    std::string engineModulePath;
    void *engineModule = nullptr;
    std::string svVersion = "1.1.2.7/Stdio,48,8684";

    // Engine.
    enginefuncs_t engineTable = {}; // the engine's own table
    globalvars_t globals = {};
    std::vector<char> stringPool; // pStringBase points at its start; it never moves
    size_t stringPoolUsed = 0;
    std::vector<std::unique_ptr<edict_t[]>> edictArrays; // this map's and the previous map's
    edict_t *edicts = nullptr;
    int edictCount = 0; // entities in use (world, clients, spawned entities)
    int maxEntities = 0;
    bool mapLoaded = false; // a map has been spawned (the edict array exists)
    bool serverActive = false;
    std::string mapName;
    int maxClients = 0;
    ClientSlot clients[kMaxClients + 1]; // index = slot, 0 unused
    int nextUserId = 1;
    double serverTime = 0.0;
    double realTime = 0.0;       // the engine's realtime
    double lastClockCheck = 0.0; // SV_CheckCmdTimes' last run (realtime)
    double frameTime = 0.01;     // host_frametime of the frame being run
    // The wall clock: the engine's realtime at a frame's start, then on by the time the server is
    // busy in the frame; the clients' clocks, packets and arrivals run on it.
    double wallTime = 0.0;
    double frameBusy = 0.0;     // busy time of the frame being run so far
    double lastFrameBusy = 0.0; // of the frame before: the next one cannot start before it ended
    double loadedFrameMs[2] = {0.0, 0.0};
    struct BusyRun {
        ServerBusy busy;
        double nextAt = 0.0; // wall time
        uint64_t random = 0;
    };
    std::vector<BusyRun> busyRuns;
    // The busy time of one frame, at each point.
    struct FrameBusy {
        double beforeRead = 0.0, inRead = 0.0, afterRead = 0.0;
        int afterSlot = 0;
    };
    FrameBusy pendingBusy; // Server::Busy: for the next frame
    cvar_t *clockWindow = nullptr;
    cvar_t *sysTicrate = nullptr;
    cvar_t *maxSpeed = nullptr; // sv_maxspeed
    EngineKind engineKind = EngineKind::Stock;
    // A ReHLDS engine's cvars of its command limits and speed check (null on a stock engine).
    struct {
        cvar_t *maxTicks = nullptr, *maxNullStreak = nullptr, *clampInterp = nullptr;
        cvar_t *samples = nullptr, *maxError = nullptr, *maxScale = nullptr, *minScale = nullptr;
        cvar_t *punish = nullptr, *maxWarnings = nullptr;
        cvar_t *rateMaxAverage = nullptr, *rateMaxBurst = nullptr, *rateAveragePunish = nullptr,
               *rateBurstPunish = nullptr;
    } limitCvars;
    double rateLastCheck = 0.0; // the rate limiter's last half-second step (realtime)
    std::vector<EnginePunishment> enginePunishments[kMaxClients + 1];
    uint64_t frameNumber = 0;
    uint64_t timedFrames = 0; // frames whose length the clock gave
    std::unique_ptr<playermove_t> move;
    MoveSide moveSide;
    bool inPlayerMove = false;
    char serverInfo[kInfoBufferSize] = {};
    char infoValueBuffers[4][kInfoBufferSize] = {};
    int infoValueNext = 0;

    // Console.
    std::string consoleText;
    std::vector<std::string> serverPrints;
    std::string commandBuffer; // queued text not yet run
    std::vector<std::string> serverCommands;
    std::vector<std::string> rejectedCommands;
    std::vector<std::string> executedCommands;
    std::vector<std::string> kicks;
    std::vector<std::string> arguments;    // of the command being run
    std::string argumentText;              // everything after argv[0]
    std::map<std::string, cvar_t *> cvars; // lower-case names
    std::deque<std::string> cvarStrings;   // the engine's copies of cvar texts
    std::deque<cvar_t> engineCvars;
    std::map<std::string, void (*)()> commands; // lower-case names
    int commandDepth = 0;

    // Metamod.
    MetaPlugin plugin;
    std::vector<MetaLogEntry> logErrors;
    std::vector<std::string> metamodLog;
    std::deque<MetaCvar> metaCvars;
    std::deque<MetaCommand> metaCommands;

    // Game library.
    DLL_FUNCTIONS gameTable = {};
    NEW_DLL_FUNCTIONS gameNewTable = {};
    std::vector<std::string> gameEvents;
    int gamePlayers[kMaxClients + 1] = {}; // the game's private data per player
    std::string rejectReason;              // the game refuses the connection being made
    int gameStartFrames = 0;
    double restartRoundAt = 0.0; // the game's next round restart (m_flRestartRoundTime), 0: none
    cvar_t *restartCvar = nullptr, *restartRoundCvar = nullptr; // sv_restart, sv_restartround
    uint64_t gameMoves = 0;                                     // every PM_Move of a long run: an int would overflow

    // Observations.
    std::vector<HookCall> hookCalls;
    std::vector<SoundCall> sounds;
    int playSoundCalls = 0;
    std::vector<std::string> hostErrors;
};

// The server that receives the engine's and Metamod's callbacks.
ServerState *Current();
void PushCurrent(ServerState *state);
void PopCurrent(ServerState *state);

// Engine (engine.cpp).
void BuildEngineTable(ServerState &s);
void ConsoleWrite(ServerState &s, const std::string &text);
void ExecuteText(ServerState &s, const std::string &text); // typed text, run now
void RunCommandBuffer(ServerState &s);                     // the queued text
void SetCvarString(ServerState &s, cvar_t *cvar, const char *value);
void RegisterEngineCvar(ServerState &s, const char *name, const char *value);
void RegisterEngineCvarRecord(ServerState &s, cvar_t *cvar);
void RegisterEngineCommand(ServerState &s, const char *name, void (*handler)());
const char *InfoValueForKey(const char *buffer, const char *key, char *out, size_t outSize);
void InfoSetValueForKey(char *buffer, size_t size, const char *key, const char *value);
string_t StringOffset(const ServerState &s, const char *text);
const char *EngineFunctionName(int index);
void HostError(ServerState &s, const std::string &text);
int SlotOfEdict(const ServerState &s, const edict_t *entity); // 1..maxClients, or 0
bool InsideEdicts(const ServerState &s, const edict_t *entity);
string_t AllocPoolString(ServerState &s, const char *text);
void ResetStringPool(ServerState &s);
cvar_t *FindEngineCvar(ServerState &s, const std::string &name);

// Server: the map's life (server.cpp).
void ResetEdict(ServerState &s, int index);
std::array<uint8_t, 5> OriginalPlaySoundBytes(); // PM_PlaySound's first bytes as compiled
std::array<uint8_t, 5> CurrentPlaySoundBytes();
// The plugin's unload (server_load.cpp): puts PM_PlaySound's bytes back, a host error if patched.
void RestorePlaySound(ServerState &s);
// Clients (server_clients.cpp).
ClientSlot *Slot(ServerState &s, int slot); // null outside 1..maxClients
Vector3 SpawnPoint(int slot);               // the fake map's spawn point of a slot
void ExtractFromUserInfo(ServerState &s, int slot);
bool ConnectClient(ServerState &s, int slot, const std::string &name, const ClientSetup &setup, bool carried);
void EnterClient(ServerState &s, int slot);
void DropClient(ServerState &s, int slot); // the engine's path for disconnects and kicks
// Frames (server_frames.cpp).
double NextFrameTime(const ServerState &s);    // the length of the next frame
double AverageFrameTime(const ServerState &s); // what sys_ticrate gives on average
// SV_RunCmd: one command of one client, with its time base set by the caller.
void RunCommand(ServerState &s, int slot, int msec, int buttons, CommandSource source = CommandSource::Packet,
                int lerpMsec = 100);

// A ReHLDS engine's move-command limits and speed check (engine_limits.cpp); a stock engine has
// none of them.
void RegisterEngineLimitCvars(ServerState &s); // at start-up, for a ReHLDS engine
// CUserCmdTimeLimiter::CheckLimits for a command of a packet: true drops it (and may drop the client).
bool EngineLimitsDropCommand(ServerState &s, int slot, int msec, int lerpMsec);
// CMoveCommandRateLimiter::MoveCommandsIssued for a packet: false when the client was dropped.
bool EngineMoveCommandsIssued(ServerState &s, int slot, int commands);
void EngineLimitsFrame(ServerState &s);   // Rehlds_Security_Frame, at the end of every frame
int ButtonsFor(const ClientSlot &client); // the keys the client's movement style holds now
// The engine's pfnRunPlayerMove: one command of a fake client, at the end of this frame.
void EngineRunPlayerMove(edict_t *fakeClient, const float *viewAngles, float forwardMove, float sideMove, float upMove,
                         unsigned short buttons, unsigned char impulse, unsigned char msec);
using RunPlayerMoveFunction = void (*)(edict_t *, const float *, float, float, float, unsigned short, unsigned char,
                                       unsigned char);
// How many commands of which length a client sends for `seconds` of time: a client with speed
// factor F owes F times their msec; count 0 sends nothing.
struct CommandBatch {
    int count = 0;
    int msec = 0;
};
CommandBatch NextCommandBatch(ServerState &s, ClientSlot &client, double seconds);

// The client and connection model (net_client.cpp): the client's frames and packets up to the
// server's real time, then SV_ParseMove for every packet that has arrived.
void RunNetClient(ServerState &s, int slot);
// A new map: the client loads it (no commands for a while) and connects afresh.
void NetClientMapLoad(ServerState &s, ClientSlot &client);
void StartNetClient(ServerState &s, ClientSlot &client, const ConnectionProfile &profile);

// The engine's ping and loss of a client (net_stats.cpp).
void UpdateMessageInterval(ServerState &s, ClientSlot &client); // cl_updaterate from the info buffer
void StartEngineNetStats(ServerState &s, ClientSlot &client);   // SV_ConnectClient
void SendClientMessages(ServerState &s);                        // the end of every frame
int64_t NewestMessageSentBy(const ClientSlot &client, double realTime);
// A packet of the client arrives: before its commands run, and after them.
void ReadClientMessage(ServerState &s, ClientSlot &client, int64_t acknowledged);
void EndMoveMessage(ClientSlot &client, int lastMsec);
void AnswerPlayerStats(const ClientSlot &client, int *ping, int *loss);

// Metamod (metamod.cpp).
void BuildMetamodTables(ServerState &s);
void MetaLog(ServerState &s, const std::string &text);
bool PluginRunning(const ServerState &s);
void RecordHook(ServerState &s, const char *event, HookPhase phase, META_RES mres);

// Game library (game.cpp).
void BuildGameTable(ServerState &s);
void GameEvent(ServerState &s, const std::string &text);

// The engine's PM_PlaySound (play_sound.cpp) and what it records (server_console.cpp).
extern "C" void SimEnginePlaySound(int channel, const char *sample, float volume, float attenuation, int flags,
                                   int pitch);
void RecordEngineSound(int channel, const char *sample, float volume, float attenuation, int flags, int pitch);
// The address the game calls: the routine's entry on its own code page (play_sound.cpp).
PlaySoundRoutine EnginePlaySoundEntry();
// Undoes Server::LockPlaySoundPage (a host error when the page cannot be mapped again).
void UnlockPlaySoundPage(ServerState &s);

// Names the event being dispatched while it lasts; the outermost one ends with the observer.
struct DispatchScope {
    ServerState &s;
    const char *outer;
    DispatchScope(ServerState &state, const char *event) : s(state), outer(state.dispatching) {
        s.dispatching = event;
        ++s.dispatchDepth;
    }
    ~DispatchScope() {
        s.dispatching = outer;
        if (--s.dispatchDepth == 0 && s.options.afterGameEvent)
            s.options.afterGameEvent();
    }
    DispatchScope(const DispatchScope &) = delete;
    DispatchScope &operator=(const DispatchScope &) = delete;
};

// Calls one game-library event as Metamod does: the running plugin's pre hook, the game's
// own function unless a pre hook superseded it, then the post hook. Each slot is read from
// the tables at the moment of the call, as Metamod does.
template <typename Result, typename... Parameters, typename... Arguments>
Result DispatchGameEvent(ServerState &s, const char *event, Result (*DLL_FUNCTIONS::*slot)(Parameters...),
                         Arguments... arguments) {
    const DispatchScope scope(s, event);
    MetaPlugin &plugin = s.plugin;
    bool running = PluginRunning(s);
    META_RES status = MRES_IGNORED;
    using Stored = std::conditional_t<std::is_void_v<Result>, int, Result>;
    [[maybe_unused]] Stored pluginResult{};
    [[maybe_unused]] Stored gameResult{};
    plugin.globals.status = MRES_UNSET;
    plugin.globals.prev_mres = MRES_UNSET;

    auto callHook = [&](DLL_FUNCTIONS &table, HookPhase phase) {
        auto hook = table.*slot;
        if (hook == nullptr)
            return;
        // Each hook starts at MRES_UNSET (as one of the Metamod builds does), so a hook that
        // sets nothing shows.
        plugin.globals.mres = MRES_UNSET;
        if constexpr (std::is_void_v<Result>) {
            hook(arguments...);
        } else {
            Result value = hook(arguments...);
            if (plugin.globals.mres >= MRES_OVERRIDE)
                pluginResult = value;
        }
        META_RES mres = plugin.globals.mres;
        RecordHook(s, event, phase, mres);
        plugin.globals.prev_mres = mres;
        if (mres > status)
            status = mres;
        plugin.globals.status = status;
    };

    if (running && plugin.havePre)
        callHook(plugin.preTable, HookPhase::Pre);
    if (status != MRES_SUPERCEDE) {
        auto game = s.gameTable.*slot;
        if (game != nullptr) {
            if constexpr (std::is_void_v<Result>)
                game(arguments...);
            else
                gameResult = game(arguments...);
        }
    }
    // The plugin may have been detached from inside its own hook; Metamod checks again.
    if (PluginRunning(s) && plugin.havePost)
        callHook(plugin.postTable, HookPhase::Post);
    if constexpr (!std::is_void_v<Result>)
        return status >= MRES_OVERRIDE ? pluginResult : gameResult;
}

} // namespace sim
