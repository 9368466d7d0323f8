// The simulated server: a host for the built plugin binary.
//
// One Server plays three parts of a real Half-Life dedicated server:
//   - the engine: its function table, global variables, edicts, console, cvars, server
//     commands, client slots with info buffers, and the movement record with PM_PlaySound;
//   - Metamod: it loads the plugin library by path, hands over the tables, calls the
//     entry points and, for every game event, the plugin's pre hook, the game's own
//     function and the plugin's post hook;
//   - a small game library: spawns, client handling and player movement with footsteps.
// Everything runs on the caller's thread, as a real server runs on one thread.
// Only one Server is live at a time (the engine's callbacks carry no context); the most
// recently constructed one receives them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/engine.h"
#include "host/gamedll.h"
#include "host/metamod.h"
#include "host/movement.h"

namespace sim {

// What Metamod's pfnGetPluginPath answers.
enum class PathAnswer {
    Normal,      // the absolute path of the loaded copy, '/' separators (lower-cased on Windows)
    Null,        // no path
    Backslashes, // the path with '\' separators only
};

// How a client moves while it sends commands. Speeds are those of a player who carries a
// knife or pistol (top speed 250); another weapon lowers them (Server::Arm).
enum class MoveStyle {
    Stand,    // no movement keys
    Run,      // forward at full speed (250 units/s): footsteps every 300 ms of commands
    Walk,     // forward with the walk key (52 %, 130 units/s): silent (150 units/s or less)
    Duck,     // forward while ducking (a third, 83 units/s): silent
    Ladder,   // climbing a ladder (200 units/s): footsteps every 450 ms (350 + 100)
    Wade,     // forward in water up to the knees (80 %, 200 units/s): footsteps every 600 ms
    Jump,     // forward, pressing jump again at every landing (bunny hopping)
    HoldJump, // forward with the jump key held down all the time
    Air,      // forward while airborne the whole time: no footsteps
};
bool ParseMoveStyle(const std::string &text, MoveStyle *style);
const char *MoveStyleName(MoveStyle style);

// How the engine receives a client's commands.
enum class ClientKind {
    Networked, // a real client: packets read before pfnStartFrame, the packet time base
    Fake,      // a bot: the game library calls pfnRunPlayerMove from its StartFrame
};
bool ParseClientKind(const std::string &text, ClientKind *kind);
const char *ClientKindName(ClientKind kind);

// The top speed (pev->maxspeed) Counter-Strike gives a player carrying this weapon ("knife",
// "usp", "ak47", ...); false for an unknown name.
bool WeaponMaxSpeed(const std::string &weapon, float *speed);

// Move(..., msec): one command a frame that carries all the msec owed (like a client that
// runs at the server's frame rate), instead of commands of a fixed length.
constexpr int kOneCommandPerFrame = 0;

// How a networked client's own game and its connection behave (Server::SetConnection). The
// client makes one command per frame of its own (msec: its frame time rounded down to whole
// milliseconds, the remainder carried to the next frame), sends the commands made since its
// last packet cmdRate times a second with the cmdBackup commands before them, and the packets
// reach the server after the latency. Every random draw comes from `seed`.
struct ConnectionProfile {
    double fps = 100.0;                  // the client's frames a second (fps_max), 30 to 1000
    double fpsWobble = 0.0;              // each frame lasts up to this fraction longer or shorter
    double cmdRate = 30.0;               // cl_cmdrate: packets a second
    int cmdBackup = 2;                   // cl_cmdbackup: earlier commands repeated in every packet (0..8)
    double latency = 0.03;               // seconds from client to server
    double jitter = 0.0;                 // extra delay of a packet: exponential with this mean, seconds
    double loss = 0.0;                   // share of packets lost
    double lossBurst = 1.0;              // mean length of a run of lost packets
    double stallEvery = 0.0;             // mean seconds between stalls of the connection (0: none)
    double stallSeconds[2] = {0.5, 1.5}; // a stall's length: the packets are held, then released
    // The uplink's rate in bytes a second (0: no limit): the packets leave one after another, each
    // taking packetBytes / uplinkBytesPerSecond, so a stall's held packets drain at this rate
    // (about 10 kB for a second at cl_cmdrate 100: 80 ms at 1 Mbit/s) instead of arriving at once.
    double uplinkBytesPerSecond = 0.0;
    double packetBytes = 100.0;
    double collapseEvery = 0.0; // mean seconds between frame-rate collapses (the game in the background)
    double collapseSeconds[2] = {5.0, 20.0};
    double collapseFps = 8.0;
    double hitchEvery = 0.0; // mean seconds between hitches: one frame that lasts hitchSeconds
    double hitchSeconds[2] = {0.1, 0.5};
    double drift = 0.0;                  // the client's clock runs this fraction faster than real time
    double loadSeconds[2] = {4.0, 15.0}; // a map load: no commands for this long after a new map
    // A cheat's empty commands: msec 0 in this many frames, then one frame's command carrying all
    // the time held (at most 255 msec); 0: every command carries its frame's time.
    int zeroMsecFrames = 0;
    uint64_t seed = 1;
    // Packets that each keep their own delay, so that a later one may overtake an earlier one
    // (which the engine then drops as old), with the jitter drawn evenly in 0..2 x jitter
    // instead (a network emulator's delay +- jitter); false: they keep their order.
    bool reorder = false;
};

// The connections pacewarden-sim knows by name (lan, home, highfps, oddfps, lowfps, wifi,
// background, worst): honest players' games and networks from the best to the worst.
struct NamedConnection {
    std::string name;
    std::string summary;
    ConnectionProfile profile;
};
const std::vector<NamedConnection> &NamedConnections();
const NamedConnection *FindNamedConnection(const std::string &name); // null when unknown

// A speed hack: the client's clock runs `factor` times real time (frames, commands and packets
// all come that much faster, each with the usual msec).
struct SpeedHack {
    enum class Kind { None, Constant, Bursts, SlowThenFast };
    Kind kind = Kind::None;
    double factor = 1.0;     // Constant; Bursts: the factor while on; SlowThenFast: the fast one
    double onSeconds = 0.4;  // Bursts: on this long ...
    double period = 3.0;     // ... every period seconds
    int groupBursts = 1;     // Bursts: so many in a row, period apart, ...
    double groupPeriod = 0;  // ... the first of each group this far apart (only with groupBursts > 1)
    double slowFactor = 0.5; // SlowThenFast: slowFactor for slowSeconds, then factor for fastSeconds
    double slowSeconds = 6.0;
    double fastSeconds = 6.0;
    // false: the client's whole clock runs fast (more frames and packets a real second, each
    // command with its usual msec: a timer hack); true: its frames and packets keep real time
    // and only each command's msec is scaled (a hack that rewrites msec).
    bool msecOnly = false;
};
// The clock factor at `seconds` after the hack was switched on.
double SpeedHackFactor(const SpeedHack &hack, double seconds);

// Which engine the simulated server plays. Where the open-source engine's fixes change a rule,
// each kind keeps its own (sim/README.md, "Engine kinds").
enum class EngineKind {
    Stock,  // Valve's engine (closed source): the open-source engine's rules without its fixes
    ReHlds, // ReHLDS 1963001 built with its fixes: its move-command limiter and speed check
};
// "rehlds" and every variant whose name starts with it are ReHLDS; every other one is stock.
EngineKind EngineKindOfVariant(const std::string &variant);
const char *EngineKindName(EngineKind kind);

// ReHLDS's limits on the move commands of networked clients (rehlds_security.cpp), as its cvars
// start out. They apply to the commands that came in a packet (new ones and the backups it
// replays), not to copies of the last command, not to bots.
struct EngineCommandLimits {
    int maxTicks = 24; // sv_rehlds_movecmd_max_ticks: a frame runs this many + 1 commands of a client, drops the rest
                       // (0: no limit)
    int maxNullStreak =
        0; // sv_rehlds_movecmd_max_null_streak: msec-0 commands in a row beyond this are dropped (0: no limit)
    bool clampInterp =
        true; // sv_rehlds_movecmd_clamp_interp: commands with lerp_msec outside 0..100 (HLTV 0..200) are dropped
    // The move-command rate limiter (sv_rehlds_movecmdrate_*): commands a second (new ones and
    // the dropped ones a packet reports), punished with a ban of so many minutes (< 0: kick).
    double maxAverageRate = 1800.0; // max_avg: the average over half-second steps (2/3 old + 1/3 new)
    double maxBurstRate = 5500.0;   // max_burst: since the last half-second step (at least 0.2 s); 0 switches both off
    double averagePunish = 5.0;     // avg_punish
    double burstPunish = 5.0;       // burst_punish
};

// ReHLDS's own speed-hack detection (CUserCmdTimeLimiter, since May 2026), as its cvars
// sv_rehlds_movecmdtime_* start out. Per client: `error` = the msec it has sent since its first
// command less the real time since then; `scale` = the msec of its commands over the real time
// that passed between them, summed over about `samples` commands. A command that finds the error
// above maxErrorMs with the scale above maxScale (or below -maxErrorMs with the scale below
// minScale) is dropped and, with maxWarnings >= 0, warned; the warning after maxWarnings drops the
// client (punish < 0: kick; else a ban of punish minutes, 0 for ever). Each 2 x samples msec of
// commands within the scales take one warning back. Only a ReHLDS engine has it.
struct EngineSpeedCheck {
    bool enabled = true;     // false: as sv_rehlds_movecmdtime_samples 0 (the check does nothing)
    int samples = 120;       // sv_rehlds_movecmdtime_samples
    double maxErrorMs = 300; // sv_rehlds_movecmdtime_max_error
    double maxScale = 3.0;   // sv_rehlds_movecmdtime_max_scale
    double minScale = 0.5;   // sv_rehlds_movecmdtime_min_scale
    double punish = -1.0;    // sv_rehlds_movecmdtime_punish: minutes of ban, 0 for ever, < 0 kick
    int maxWarnings = -1;    // sv_rehlds_movecmdtime_max_warnings: -1 drops the commands, never punishes
};

// Where in a frame the server spends wall time without making a frame (a slow console command,
// a plugin that blocks, the game's heavy frame), in the engine's order (_Host_Frame, SV_Frame):
// the frame's length was taken before any of them, and the next frame's length is the wall
// time that passed since this one started (at most 0.25 s of server time).
enum class BusyPoint {
    BeforeRead, // the console's command buffer (Cbuf_Execute), before the packets are read
    InRead,     // while the packets are read (SV_ReadPackets): after one client's packets
    AfterRead,  // after the packets: pfnStartFrame and the physics (SV_Physics)
};
bool ParseBusyPoint(const std::string &text, BusyPoint *point); // before, read, after
const char *BusyPointName(BusyPoint point);

// Busy time that comes again and again, each time `seconds` long (drawn in the range), every
// `every` seconds of wall time (drawn in the range), the first one `every` after it is set.
struct ServerBusy {
    BusyPoint point = BusyPoint::BeforeRead;
    double seconds[2] = {0.3, 0.3};
    double every[2] = {8.0, 8.0};
    int afterSlot = 16; // InRead: the packets of the slots up to this one are read first
};

// A client the engine itself dropped for what its commands did.
struct EnginePunishment {
    double time = 0.0;     // server time (Server::Time())
    double realTime = 0.0; // the engine's real clock
    std::string reason;    // the drop reason, e.g. "Kicked for speedhack", "Banned for move commands flooding (Avg)"
    double figure = 0.0;   // what the engine printed with it: the scale, or the command rate
    bool banned = false;   // an addip went to the console
};

struct ServerOptions {
    // The plugin binary to load; empty: DefaultPluginPath().
    std::string pluginPath;
    // Folder that receives the game tree; empty: a fresh temporary folder per Server.
    std::string root;
    // The game directory under the root, e.g. "cstrike".
    std::string gameDirectory = "cstrike";
    // Written as config.ini beside the plugin copy when given.
    std::optional<std::string> configText;
    // bin/engines/<variant>/ next to the executable holds the fake engine module.
    std::string engineVariant = "stock";
    // A module path that replaces the variant lookup.
    std::string engineModulePath;
    // The engine's rules; empty: EngineKindOfVariant(engineVariant).
    std::optional<EngineKind> engineKind;
    // A ReHLDS engine's cvars of its move-command limits and speed check, as they start out (the
    // console and the scenario's `engine` line change them while the server runs).
    EngineCommandLimits engineLimits;
    EngineSpeedCheck engineSpeedCheck;
    // pfnGetGameInfo(GINFO_NAME); empty: the game directory name.
    std::string gameInfoName;
    bool gameInfoNameNull = false;
    PathAnswer pluginPathAnswer = PathAnswer::Normal;
    // Seconds of server time per frame (the engine's host_frametime); 0: what sys_ticrate
    // gives on a real server, frames that end on whole milliseconds and last 1/sysTicrate
    // + 0.7 ms on average (at 100: 11 or 10 ms, 10.7 ms on average).
    double frameTime = 0.0;
    // Picks which frames are the longer ones (a fixed sequence per seed and map).
    uint32_t frameSeed = 1;
    // The engine's cvar sys_ticrate: frames a second the server aims at.
    double sysTicrate = 100.0;
    // The engine's cvar clockwindow: once a second, a client whose msec run more than this
    // many seconds ahead of real time has all its commands dropped for this long.
    double clockWindow = 0.5;
    // A loaded machine: each frame lasts between these whole milliseconds (drawn per frame, the
    // time spent waiting for the processor before the frame starts) instead of what sys_ticrate
    // gives; {0, 0}: sys_ticrate's frames.
    double loadedFrameMs[2] = {0.0, 0.0};
    // Busy times that come again and again from the start (Server::AddBusy adds more later).
    std::vector<ServerBusy> busy;
    // The console runs the queued server commands at the start of every frame.
    bool executeQueuedCommands = true;
    // Metamod unloads a plugin whose Meta_Attach fails.
    bool unloadOnFailedAttach = true;
    // In-game clients send commands every frame even when told nothing (standing still).
    bool clientsSendCommands = true;
    // Also write every console line to standard output.
    bool echoConsole = false;
    // Keep the temporary folder after the Server ends.
    bool keepFiles = false;
    // Called with the plugin's engine table just before GiveFnptrsToDll.
    std::function<void(enginefuncs_t &)> adjustEngineTable;
    // Record every hook call's result code and every sound (long runs may turn this off).
    bool recordHookCalls = true;
    bool recordSounds = true;
    // Fast-forward: commands still go through pfnCmdStart and the engine's clock rules, but the
    // movement code is skipped (no pfnPM_Move, no footsteps, the players stay where they are).
    bool skipMovement = false;
    // Called at the start of every frame, before the queued server commands run: an observer
    // that sees what the previous frame (or a command between frames) left behind.
    std::function<void()> frameStart;
    // Called each time an outermost game event has been dispatched through Metamod (the hooks
    // and the game's function have returned): an observer that looks at what the hooks just did.
    std::function<void()> afterGameEvent;
};

enum class HookPhase { Pre, Post };

struct HookCall {
    std::string event; // the DLL_FUNCTIONS slot name without "pfn", e.g. "ClientConnect"
    HookPhase phase;
    META_RES mres; // what the plugin left in meta_globals_t::mres
};

// One call of the engine's PM_PlaySound, with the movement record's state at that moment.
struct SoundCall {
    int channel;
    std::string sample;
    float volume;
    float attenuation;
    int flags;
    int pitch;
    float gameTime;    // globals->time
    int playerIndex;   // playermove_t::player_index (0-based)
    int stepCountdown; // playermove_t::flTimeStepSound
    int onground;
    int oldbuttons;
};

struct MetaLogEntry {
    const void *plugin; // the plid passed in
    std::string text;
};

struct ClientSetup {
    int ping = 30;           // what pfnGetPlayerStats answers, unless roundTripMs is set
    int loss = 0;            // ditto; with roundTripMs, the loss the client reports in its packets
    std::string address;     // empty: "192.0.2.<slot>:27005"
    std::string gameRejects; // the game library refuses the connection with this reason
    ClientKind kind = ClientKind::Networked;
    std::string weapon = "usp"; // what the player holds (the spawn pistol): its top speed
    // 0 or more: pfnGetPlayerStats answers the engine's own latency estimate, made from the
    // packets the server sends the client (updateRate a second, as cl_updaterate asks) and the
    // round trip after which the client acknowledges them; a bot's is 0 and 0.
    double roundTripMs = -1.0;
    int updateRate = 30; // cl_updaterate in the info buffer (only with roundTripMs)
    int lerpMsec = 100;  // usercmd_t::lerp_msec of its commands (the client's ex_interp, ms)
    // A fake client the game made (its bots set FL_FAKECLIENT again when they spawn); false: one
    // another plugin made, whose mark the game's spawn clears (scenario `client=otherbot`).
    bool gameBot = true;
    bool proxy = false; // an HLTV proxy: the engine marks its entity FL_PROXY (scenario `client=hltv`)
};

// What the engine did with one client's commands.
struct ClientCommandStats {
    int run = 0;                 // movement passes through pfnPM_Move (a split command counts each half)
    int dropped = 0;             // commands the clock brake dropped
    int brakes = 0;              // times the clock brake engaged
    double commandSeconds = 0.0; // msec of the commands run, in seconds
    int packetsLost = 0;         // the client model's packets that never arrived
    int replayed = 0;            // lost commands the engine ran again (backups or the last command)
    // A ReHLDS engine's limits (each command counts once, where it was dropped).
    int tickDropped = 0;   // beyond sv_rehlds_movecmd_max_ticks in one frame
    int nullDropped = 0;   // beyond sv_rehlds_movecmd_max_null_streak msec-0 commands in a row
    int interpDropped = 0; // lerp_msec out of range
    int speedDropped = 0;  // by the speed check (speedhack or slow motion)
    int speedWarnings = 0; // the speed check's warnings now (speedhack + slow motion)
};

struct PluginInfoText {
    std::string ifvers, name, version, date, author, url, logtag;
    int loadable = 0;
    int unloadable = 0;
};

enum class AttachArgs { Normal, NullGlobals, NullGetters, NullBoth };

struct ServerState;

class Server {
  public:
    explicit Server(ServerOptions options = {});
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // ---- Loading, in Metamod's order ----
    // OpenPlugin, GiveFnptrs, Query, Attach and CallGetters; false at the first failure.
    bool Load(PLUG_LOADTIME now = PT_STARTUP);
    bool OpenPlugin(); // copy into the game tree, load the engine module, load the copy
    bool GiveFnptrs(); // GiveFnptrsToDll(plugin engine table, globals)
    int Query();       // Meta_Query("5:13", &info, utilities); 0 also when the version is refused
    int Attach(PLUG_LOADTIME now = PT_STARTUP, AttachArgs args = AttachArgs::Normal);
    bool CallGetters(); // the getters through the pointers Meta_Attach wrote
    int Detach(PLUG_LOADTIME now = PT_ANYTIME, PL_UNLOAD_REASON reason = PNL_COMMAND); // 1: unloaded
    void Unload(); // FreeLibrary / dlclose, as Metamod unloads
    bool PluginLoaded() const;
    bool PluginRunning() const; // attached and not unloaded: its hooks are called
    const std::string &LastError() const;
    void *Export(const char *name) const; // an export of the loaded plugin, or null

    // ---- Map life ----
    // Ends a running map first; then a fresh edict array, pfnSpawn for the world and a few
    // entities, pfnServerActivate; clients that stayed connected connect and enter again.
    void StartMap(const std::string &map, int maxPlayers = 32);
    void EndMap(); // pfnServerDeactivate; connected clients stay for the next map
    bool MapActive() const;

    // ---- Clients (slot 1..maxPlayers) ----
    bool Connect(int slot, const std::string &name, const ClientSetup &setup = {});
    void Enter(int slot);      // pfnClientPutInServer
    void Disconnect(int slot); // pfnClientDisconnect
    void Rename(int slot, const std::string &name);
    void SetUserInfo(int slot, const std::string &key, const std::string &value);
    void SetNetStats(int slot, int ping, int loss); // given figures from now on, instead of the engine's
    // What pfnGetPlayerStats would answer the plugin now.
    void PlayerStats(int slot, int *ping, int *loss) const;
    void Kill(int slot);   // deadflag DEAD_DEAD, health 0: no body until it is revived or a round restarts
    void Revive(int slot); // alive again, where it is
    // Counter-Strike's round restart (sv_restart, a round's end): at the first frame start
    // `delaySeconds` from now every player in the game gets a body again at its spawn point.
    void RestartRound(double delaySeconds = 0.0);
    void Teleport(int slot, float x, float y, float z);
    // The client moves this way from the next frame on; speedFactor = msec sent / real msec.
    void Move(int slot, MoveStyle style, double speedFactor = 1.0, int msec = 10);
    void Stop(int slot); // standing, speed factor 1
    // From the next frame on, a networked client's commands come through the client and
    // connection model (ConnectionProfile); its speed factor from Move multiplies the hack's.
    void SetConnection(int slot, const ConnectionProfile &profile);
    void SetSpeedHack(int slot, const SpeedHack &hack); // switched on now
    void SetLerpMsec(int slot, int lerpMsec);           // lerp_msec of the client's commands from now on
    bool Arm(int slot, const std::string &weapon);      // the weapon carried: false when unknown
    ClientKind Kind(int slot) const;
    ClientCommandStats CommandStats(int slot) const;
    // Every time the engine itself dropped the client of this slot (its speed check, its command
    // rate limiter), since the server started; kept after the client is gone.
    std::vector<EnginePunishment> EnginePunishments(int slot) const;
    EngineKind Engine() const; // the rules this server plays by
    Vector3 Velocity(int slot) const;
    void Face(int slot, float yawDegrees); // direction of movement, 0 along +x
    edict_t *ClientEdict(int slot) const;
    int UserId(int slot) const; // 0 when the slot is free
    bool ClientConnected(int slot) const;
    bool ClientInGame(int slot) const;

    // ---- Time ----
    void Frames(int count);
    void Wait(double seconds);        // frames for that much server time
    void RunUntil(double serverTime); // frames until the server time reaches it
    void SetTime(double serverTime);  // jump the clock (a test convenience)
    double Time() const;              // server time in seconds
    double RealTime() const;          // the engine's realtime: frame times summed since start-up
    double WallTime() const;          // the wall clock: RealTime() and the busy time since the frame started
    // The server is busy this long once, in the next frame, at `point` (InRead: after the packets
    // of slot afterSlot, 0: of the middle slot).
    void Busy(BusyPoint point, double seconds, int afterSlot = 0);
    void AddBusy(const ServerBusy &busy);             // again and again from now on
    void ClearBusy();                                 // no more busy times
    void SetLoadedFrames(double minMs, double maxMs); // a loaded machine from now on; 0, 0: sys_ticrate's frames
    double FrameTime() const;                         // the length of the next frame
    double AverageFrameTime() const;                  // what Wait divides by

    // ---- Console ----
    void Console(const std::string &line); // typed at the server console, run at once
    void ExecuteQueuedCommands();          // what every frame starts with
    // Runs a line as typed and answers what it printed, leaving no trace in the console text,
    // the prints, the echo or the executed commands (an observer's question to the plugin).
    std::string ConsoleQuietly(const std::string &line);
    // The game event being dispatched through Metamod now, innermost first ("PM_Move",
    // "ClientUserInfoChanged", "StartFrame", ...); "" between events.
    const char *Dispatching() const;

    // ---- Game events through Metamod (pre, game, post), for edge cases ----
    int DispatchSpawn(edict_t *entity);
    int DispatchClientConnect(edict_t *entity, const char *name, const char *address, char *rejectReason);
    void DispatchClientPutInServer(edict_t *entity);
    void DispatchClientDisconnect(edict_t *entity);
    void DispatchClientUserInfoChanged(edict_t *entity, char *infoBuffer);
    void DispatchServerActivate(edict_t *edictList, int edictCount, int clientMax);
    void DispatchServerDeactivate();
    void DispatchStartFrame();
    // pfnCmdStart for the client in `slot` with a command of which only msec is set (what a
    // recorded trace of the engine's calls holds); the game time is left as it is.
    void DispatchCmdStart(int slot, int msec);
    void DispatchPlayerMove(playermove_t *move, int server);

    // ---- Observations ----
    const std::string &ConsoleText() const;
    std::vector<std::string> ConsoleLines() const;        // ConsoleText split at '\n'
    const std::vector<std::string> &ServerPrints() const; // each pfnServerPrint call
    void ClearConsole();

    const std::vector<MetaLogEntry> &LogErrors() const; // pfnLogError, formatted
    const std::vector<std::string> &MetamodLog() const; // Metamod's own messages
    const std::vector<std::string> &HostErrors() const; // what would stop or break a real server

    const std::vector<std::string> &ServerCommands() const;         // pfnServerCommand, as given
    const std::vector<std::string> &RejectedServerCommands() const; // not ending in "\n" or ";"
    const std::vector<std::string> &ExecutedCommands() const;       // every command line run
    const std::vector<std::string> &Kicks() const;                  // names of kicked players

    const char *CvarString(const std::string &name) const; // null when unknown
    bool CommandExists(const std::string &name) const;

    const std::vector<HookCall> &HookCalls() const;
    void ClearHookCalls();
    const std::vector<std::string> &GameEvents() const; // what the game library was called for
    void ClearGameEvents();

    int QueryResult() const;
    int AttachResult() const;
    int DetachResult() const;
    const META_FUNCTIONS &Getters() const; // as Meta_Attach left them
    const DLL_FUNCTIONS &PreTable() const; // Metamod's copy, as the plugin keeps writing it
    const DLL_FUNCTIONS &PostTable() const;
    const enginefuncs_t &EnginePreTable() const;
    const enginefuncs_t &EnginePostTable() const;
    const DLL_FUNCTIONS *PreTableAddress() const;
    const plugin_info_t *PluginInfoAddress() const; // from Meta_Query; invalid after unload
    const PluginInfoText &PluginInfo() const;       // a copy taken at Meta_Query
    meta_globals_t &MetaGlobals();
    enginefuncs_t &PluginEngineTable(); // the table handed to GiveFnptrsToDll
    globalvars_t &Globals();

    int PlaySoundCalls() const;
    const std::vector<SoundCall> &Sounds() const;
    std::optional<SoundCall> LastSound() const;
    std::array<uint8_t, 5> PlaySoundBytes() const;         // the routine's first 5 bytes now
    std::array<uint8_t, 5> PlaySoundOriginalBytes() const; // as compiled
    PlaySoundRoutine PlaySoundAddress() const;
    // Maps the routine's page again with the same bytes, so that no later change makes it
    // writable (the plugin's code writes on it fail); false, with LastError(), when it cannot.
    // Undone by UnlockPlaySoundPage and by the check at the plugin's unload.
    bool LockPlaySoundPage();
    void UnlockPlaySoundPage();
    playermove_t &MoveRecord();

    std::string RootDirectory() const;
    std::string PluginDirectory() const;       // native form, ends with a separator
    std::string PluginCopyPath() const;        // native form
    std::string ReportedPluginPath() const;    // what pfnGetPluginPath answers
    std::string EngineModule() const;          // the loaded module's path, or ""
    std::vector<std::string> LogFiles() const; // full paths in <plugin dir>/logs/, sorted
    // The clock check's trace files: full paths in <plugin dir>/logs/traces/, sorted.
    std::vector<std::string> TraceFiles() const;
    std::string LogText() const;               // all log files, as stored
    std::vector<std::string> LogLines() const; // all log files, split, '\r' removed

    std::string InfoBuffer(int slot) const;
    std::string InfoValue(int slot, const std::string &key) const;
    std::string EngineName(int slot) const; // the engine's own name of the client
    std::string NetName(int slot) const;    // the text behind the edict's netname
    edict_t *Edict(int index) const;        // the current map's edict, null out of range
    int EdictCount() const;

    ServerState &State(); // internals, for the soak run's checks

  private:
    std::unique_ptr<ServerState> state_;
};

// The plugin next to the running program, or the file named by the environment variable PCW_PLUGIN.
std::string DefaultPluginPath();
std::string ReadWholeFile(const std::string &path);
std::vector<std::string> SplitLines(const std::string &text); // at '\n', '\r' removed, no last empty
bool EqualNoCase(const std::string &a, const std::string &b);

} // namespace sim
