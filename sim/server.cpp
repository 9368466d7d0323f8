// The simulated server's drivers: loading the plugin as Metamod does, the life of a map,
// clients, and server frames with the clients' movement commands.
//
// The order of events a real server follows, and this file reproduces:
//   start-up   the engine loads Metamod, which loads each plugin and attaches it, all before
//              the first map exists (so there are no edicts yet);
//   map start  a fresh edict array; pfnSpawn for the world (edict 0) and each map entity;
//              pfnServerActivate with the edict list; clients that stayed from the previous
//              map connect and enter again;
//   a client   pfnClientUserInfoChanged (its info buffer), pfnClientConnect, later
//              pfnClientPutInServer; from then on it sends movement commands;
//   a frame    queued console commands; pfnStartFrame; each client's commands through
//              pfnPM_Move (its footsteps go through PM_PlaySound); the clock advances;
//              deferred info-buffer changes are reported;
//   map end    pfnServerDeactivate; connected clients stay for the next map;
//   shutdown   Meta_Detach, then Metamod unloads the library.
// Every game-library call goes through Metamod: plugin pre hook, game, plugin post hook.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sim/internal.h"
#include "sim/platform.h"

namespace fs = std::filesystem;

namespace sim {

namespace {

// Engine callbacks such as EngineRunPlayerMove carry no server argument, so they find theirs
// through this stack. A function-local static is built on first use, which leaves no
// initialisation order to depend on.
std::vector<ServerState *> &CurrentStack() {
    static std::vector<ServerState *> stack;
    return stack;
}

// The routine's bytes as compiled, read before any plugin could have touched them.
std::array<uint8_t, 5> OriginalPlaySoundBytes() {
    // The copy is taken once, on the first call, and each later call returns the same bytes. The
    // Server constructor makes that first call before it can load a plugin, which is what keeps
    // the copy original.
    static const std::array<uint8_t, 5> bytes = [] {
        std::array<uint8_t, 5> b{};
        std::memcpy(b.data(), reinterpret_cast<const void *>(EnginePlaySoundEntry()), b.size());
        return b;
    }();
    return bytes;
}

// Reads the live bytes on each call. Comparing them with OriginalPlaySoundBytes tells whether a
// patch is in place right now.
std::array<uint8_t, 5> CurrentPlaySoundBytes() {
    std::array<uint8_t, 5> b{};
    std::memcpy(b.data(), reinterpret_cast<const void *>(EnginePlaySoundEntry()), b.size());
    return b;
}

std::string JoinPath(const std::string &folder, const std::string &name) { return (fs::path(folder) / name).string(); }

// The error_code overload does not throw, so a path that is absent, unreadable or a folder simply
// counts as no file.
bool FileExists(const std::string &path) {
    std::error_code error;
    return fs::is_regular_file(fs::path(path), error);
}

// Binary mode writes the text byte for byte, so line endings stay as the caller gave them on every
// platform. An existing file is replaced.
void WriteWholeFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Splits "major:minor": for "5:13", part 0 is 5 because atoi stops at the colon, and part 1 is 13.
// A version without a colon has minor 0. Null gives -1 for either part, which Query then treats as
// an older major version.
int ParseVersionPart(const char *text, int which) {
    if (text == nullptr)
        return -1;
    const char *colon = std::strchr(text, ':');
    if (which == 0)
        return std::atoi(text);
    return colon != nullptr ? std::atoi(colon + 1) : 0;
}

// Spawn points of the fake map, one per slot, 100 units apart along +x.
Vector3 SpawnPoint(int slot) { return Vector3{100.0f * static_cast<float>(slot), 0.0f, 36.0f}; }

} // namespace

// The server constructed last is the current one; null when no server exists.
ServerState *Current() {
    std::vector<ServerState *> &stack = CurrentStack();
    return stack.empty() ? nullptr : stack.back();
}

void PushCurrent(ServerState *state) { CurrentStack().push_back(state); }

// Removes the state wherever it sits, not just from the top, so servers may be destroyed in any
// order. The newest one left becomes current again.
void PopCurrent(ServerState *state) {
    std::vector<ServerState *> &stack = CurrentStack();
    stack.erase(std::remove(stack.begin(), stack.end(), state), stack.end());
}

// Stands behind the engine's footstep routine. It has no player argument, so the player and step
// state come from the shared movement record, which RunCommandPart has filled for the client being
// moved.
void RecordEngineSound(int channel, const char *sample, float volume, float attenuation, int flags, int pitch) {
    ServerState *s = Current();
    if (s == nullptr)
        return;
    // Counted before the recording option is looked at, so PlaySoundCalls keeps working in long
    // runs that do not store each sound.
    ++s->playSoundCalls;
    if (!s->options.recordSounds)
        return;
    const playermove_t &pm = *s->move;
    // During a movement command globals.time holds that client's own time base, so the stored time
    // is the end of the command and not the server's frame time.
    s->sounds.push_back(SoundCall{channel, sample != nullptr ? sample : "", volume, attenuation, flags, pitch,
                                  s->globals.time, pm.player_index, pm.flTimeStepSound, pm.onground, pm.oldbuttons});
}

namespace {

// Slots start at 1 because edict 0 is the world. Null means the number is outside the current
// map's player limit; a valid result may still be an empty slot, so callers test connected or
// inGame themselves.
ClientSlot *Slot(ServerState &s, int slot) {
    if (slot < 1 || slot > s.maxClients || slot > kMaxClients)
        return nullptr;
    return &s.clients[slot];
}

// Clears everything, then puts back the two fields that must not be zero: the serial number and
// the pointer by which code holding only the entvars gets back to its edict. It also clears the
// free mark and netname, so callers set those afterwards.
void ResetEdict(ServerState &s, int index) {
    edict_t &e = s.edicts[index];
    std::memset(static_cast<void *>(&e), 0, sizeof(e));
    e.serialnumber = index;
    e.v.pContainingEntity = &e;
}

// SV_ExtractFromUserinfo: the engine tidies the requested name, reports the info buffer to
// the game library (through Metamod), and only then copies the name into its own record,
// which the edict's netname points at.
void ExtractFromUserInfo(ServerState &s, int slot) {
    ClientSlot &client = s.clients[slot];
    char requested[kInfoBufferSize];
    InfoValueForKey(client.userInfo, "name", requested, sizeof(requested));
    std::string name = requested;
    // Only spaces at the two ends go: "  Bob " becomes "Bob", while spaces inside the name stay. A
    // name made of spaces alone ends up empty and becomes "unnamed" below.
    while (!name.empty() && name.front() == ' ')
        name.erase(name.begin());
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.empty())
        name = "unnamed";
    // The tidied name is written back before the dispatch, so that the plugin and the game read
    // the same name the engine will keep.
    if (name != requested)
        InfoSetValueForKey(client.userInfo, sizeof(client.userInfo), "name", name.c_str());

    edict_t *entity = &s.edicts[slot];
    // While this call runs, client.name still holds the old name. On a rename from A to B a hook
    // therefore finds B in the info buffer and A behind netname. The hooks may also edit the
    // buffer, which is why the name is read from it again afterwards.
    DispatchGameEvent(s, "ClientUserInfoChanged", &DLL_FUNCTIONS::pfnClientUserInfoChanged, entity, client.userInfo);

    // The engine's own record holds at most 31 characters of the name.
    InfoValueForKey(client.userInfo, "name", client.name, sizeof(client.name));
}

// Connects a client into its slot: SV_ConnectClient.
bool ConnectClient(ServerState &s, int slot, const std::string &name, const ClientSetup &setup, bool carried) {
    ClientSlot &client = s.clients[slot];
    // A client carried over from the previous map keeps its user id, address, info buffer, weapon
    // and command settings; only its entity and body start afresh below. For such a client the
    // name and most of the setup are not used.
    if (!carried) {
        client = ClientSlot{};
        // The counter only goes up here, so a later client in the same slot gets a different user
        // id.
        client.userId = s.nextUserId++;
        client.ping = setup.ping;
        client.loss = setup.loss;
        // Without an address in the setup one is derived from the slot number, so two clients
        // connected this way do not share an address.
        client.address = setup.address.empty() ? "192.0.2." + std::to_string(slot) + ":27005" : setup.address;
        client.kind = setup.kind;
        client.lerpMsec = setup.lerpMsec;
        float speed = 250.0f;
        // An unknown weapon name is not an error here: the slot keeps the weapon and speed that a
        // fresh ClientSlot starts with.
        if (WeaponMaxSpeed(setup.weapon, &speed)) {
            client.weapon = setup.weapon;
            client.maxSpeed = speed;
        }
        std::snprintf(client.userInfo, sizeof(client.userInfo), "\\name\\%s\\model\\urban\\rate\\25000", name.c_str());
        // Names may carry characters the info format forbids; the engine's setter drops them.
        InfoSetValueForKey(client.userInfo, sizeof(client.userInfo), "name", name.c_str());
    }
    // The entity is wiped before netname and the bot flag are set, since the wipe would erase
    // them.
    ResetEdict(s, slot);
    edict_t *entity = &s.edicts[slot];
    // netname refers to the slot's own name array, not to a copy. Later changes to client.name
    // therefore show through the entity without touching netname again.
    entity->v.netname = StringOffset(s, client.name);
    // pfnCreateFakeClient marks a bot's entity; the game keeps the mark when it spawns the player.
    if (client.kind == ClientKind::Fake)
        entity->v.flags = FL_FAKECLIENT;
    client.origin = SpawnPoint(slot);
    client.velocity = Vector3{};
    // A fresh entity: the game's step foot and its pick of the sample start again.
    client.stepLeft = 0;
    client.stepCounter = 0;
    // The spawn point's height is taken as the floor the body stands on; Teleport moves the two
    // together in the same way.
    client.groundZ = client.origin.z;
    entity->v.origin = client.origin;

    // Must come before ClientConnect: a new client's name array is filled in here, and the
    // dispatch below passes that array as the player's name.
    ExtractFromUserInfo(s, slot);

    // A default text, so that the console line below still reads well when whoever refuses the
    // client leaves the buffer alone.
    char reject[128] = "Connection rejected by game";
    // Set for this one dispatch and cleared straight after it, so that a refusal asked for by one
    // setup cannot carry over to the next client.
    s.rejectReason = setup.gameRejects;
    globalvars_t &g = s.globals;
    g.time = static_cast<float>(s.serverTime);
    int accepted = DispatchGameEvent(s, "ClientConnect", &DLL_FUNCTIONS::pfnClientConnect, entity,
                                     static_cast<const char *>(client.name),
                                     static_cast<const char *>(client.address.c_str()), static_cast<char *>(reject));
    s.rejectReason.clear();
    if (accepted == 0) {
        // The line is built from the slot's name, so it has to be written before the slot is
        // wiped.
        ConsoleWrite(s, std::string(client.name) + " was rejected: " + reject + "\n");
        client = ClientSlot{};
        ResetEdict(s, slot);
        return false;
    }
    // Set only once the game has accepted. During the ClientUserInfoChanged and ClientConnect
    // hooks of a new client the slot does not yet count as connected.
    client.connected = true;
    client.inGame = false;
    return true;
}

// The second half of joining: the game is told first, then the slot is marked in game. A
// pfnRunPlayerMove made for this client from inside the ClientPutInServer hook is therefore still
// refused.
void EnterClient(ServerState &s, int slot) {
    ClientSlot &client = s.clients[slot];
    s.globals.time = static_cast<float>(s.serverTime);
    DispatchGameEvent(s, "ClientPutInServer", &DLL_FUNCTIONS::pfnClientPutInServer, &s.edicts[slot]);
    client.inGame = true;
    // Step countdown, ground state, buttons and owed time are leftovers of an earlier life or map.
    // Without the reset the first command would continue from them.
    client.stepCountdown = 0;
    client.onground = 0;
    client.lastButtons = 0;
    client.owedMicroseconds = 0.0;
    client.timeBase = s.serverTime;
    // The clock brake counts from here (the moment the client becomes active).
    client.connectTime = s.realTime;
    // With no command time and connectTime at the present moment, the client's lead over real time
    // starts at exactly zero.
    client.commandTime = 0.0;
    client.ignoreCommandsUntil = 0.0;
}

// SV_CheckCmdTimes, once a second of real time: a client whose commands run more than
// clockwindow seconds ahead of real time has all of them dropped for the next clockwindow
// seconds; ahead or behind by more than that, its count is set back to real time.
void CheckCommandTimes(ServerState &s) {
    if (s.realTime - s.lastClockCheck < 1.0)
        return;
    s.lastClockCheck = s.realTime;
    // The cvar is read at each check, so a change at the console counts from the next one. The
    // fallback of half a second applies when the record was not found.
    const float window = s.clockWindow != nullptr ? s.clockWindow->value : 0.5f;
    for (int slot = s.maxClients; slot >= 1; --slot) {
        ClientSlot &client = s.clients[slot];
        if (!client.connected || !client.inGame)
            continue;
        // The lead is the time the client's commands cover minus the real time since it entered.
        // Entered at 10.0, with 5.7 seconds of commands at real time 15.0, it is 0.7 ahead.
        const float ahead = static_cast<float>(client.connectTime + client.commandTime - s.realTime);
        if (ahead > window) {
            // With a window of 0.5, that lead of 0.7 at real time 15.0 makes RunCommandPart drop
            // commands until 15.5. The count goes back to 5.0, so the next check measures a new
            // lead rather than the same one again.
            client.ignoreCommandsUntil = static_cast<double>(window) + s.realTime;
            client.commandTime = s.realTime - client.connectTime;
            ++client.stats.brakes;
        }
        // The same correction for a client that fell behind. Otherwise a client that sent nothing
        // for two seconds could later send those two seconds on top of its normal rate before its
        // lead showed. The lead was computed once above, so a check takes at most one of the two
        // branches.
        if (ahead < -window)
            client.commandTime = s.realTime - client.connectTime;
    }
}

// SV_ReadPackets for one client: the commands it sent for this frame, with the time base
// the engine gives them (SV_EstablishTimeBase): they end where the server's clock will be
// at the end of this frame, so a client that sends more msec than real time passes starts
// earlier and replays game time it has already used.
void RunClientBatch(ServerState &s, int slot) {
    ClientSlot &client = s.clients[slot];
    // Taking the batch also deducts it from the client's owed time, so a batch refused just below
    // is lost and does not come back next frame.
    CommandBatch batch = NextCommandBatch(s, client);
    if (batch.count <= 0)
        return;
    if (s.engineKind == EngineKind::ReHlds && !EngineMoveCommandsIssued(s, slot, batch.count))
        return;
    // Each command moves the time base forward by its own length before it runs. At server time
    // 20.00 with a 10 ms frame and two 10 ms commands, the base starts at 19.99 and the commands
    // end at 20.00 and 20.01.
    client.timeBase = s.serverTime + s.frameTime - batch.count * batch.msec / 1000.0;
    // inGame is tested again for each command because a hook may drop the client halfway through
    // the batch. The buttons are worked out again too, as they depend on how the command before
    // ended.
    for (int i = 0; i < batch.count && client.inGame; ++i)
        RunCommand(s, slot, batch.msec, ButtonsFor(client), CommandSource::Packet, client.lerpMsec);
}

void RunFrame(ServerState &s) {
    // Counts every frame, with or without a map, and is never set back by a map change. The
    // deferred info-buffer changes rely on that when they compare frame numbers.
    ++s.frameNumber;
    if (s.options.frameStart)
        s.options.frameStart();
    // Host_FilterTime: the frame's length, and the engine's real clock moves on.
    const double dt = NextFrameTime(s);
    // Counted after the length was taken: NextFrameTime derives the length from this number, so
    // Server::FrameTime called between frames gives the length of the frame to come.
    ++s.timedFrames;
    s.frameTime = dt;
    // Real time runs on between maps too, while serverTime stands still without an active map. The
    // clock brake is measured against real time.
    s.realTime += dt;
    // Host_Frame: the console's command buffer first.
    if (s.options.executeQueuedCommands)
        RunCommandBuffer(s);
    // A queued command may have ended the map, so this is tested after the command buffer has run.
    if (!s.serverActive)
        return;
    // SV_Frame: the clock brake, the clients' packets, then SV_Physics with pfnStartFrame
    // (where the game library runs its bots through pfnRunPlayerMove).
    s.globals.frametime = static_cast<float>(dt);
    // Comes before this frame's packets, so a client found too far ahead already has its commands
    // dropped in this frame.
    CheckCommandTimes(s);
    for (int slot = 1; slot <= s.maxClients; ++slot) {
        ClientSlot &client = s.clients[slot];
        // Bots send no packets. Their commands run inside StartFrame below, when a library calls
        // pfnRunPlayerMove.
        if (!client.inGame || client.kind != ClientKind::Networked)
            continue;
        // A client with a connection profile is driven by the network model, which replaces the
        // plain command batches below.
        if (client.net) {
            RunNetClient(s, slot);
            continue;
        }
        // With clientsSendCommands off, a client that merely stands at normal speed is skipped.
        // Giving it another style or speed factor makes it send commands again.
        if (!s.options.clientsSendCommands && client.style == MoveStyle::Stand && client.speedFactor == 1.0)
            continue;
        RunClientBatch(s, slot);
    }
    // The movement commands left globals.time at the last client's own time base. StartFrame has
    // to see the server's time, so it is set again here.
    s.globals.time = static_cast<float>(s.serverTime);
    DispatchGameEvent(s, "StartFrame", &DLL_FUNCTIONS::pfnStartFrame);
    // The clock moves on after StartFrame, so that call sees the time at which the frame began.
    s.serverTime += dt;
    s.globals.time = static_cast<float>(s.serverTime);
    // Changes made through pfnSetClientKeyValue reach the game at the end of a later frame.
    for (int slot = 1; slot <= s.maxClients; ++slot) {
        ClientSlot &client = s.clients[slot];
        // A change flagged during frame 7 is not reported at the end of frame 7 but at the end of
        // frame 8.
        if (client.connected && client.userInfoPending && client.userInfoFlaggedAtFrame < s.frameNumber) {
            // Cleared before the report, so a further change made by a hook during it raises the
            // flag again and is reported in a later frame.
            client.userInfoPending = false;
            ExtractFromUserInfo(s, slot);
        }
    }
    // Host_Frame ends with Rehlds_Security_Frame.
    EngineLimitsFrame(s);
}

// The check at the plugin's unload (after the library is gone, when the next footstep would
// jump into freed code): a locked page is unlocked first, so that the bytes can be put back.
void RestorePlaySound(ServerState &s) {
    UnlockPlaySoundPage(s);
    std::array<uint8_t, 5> original = OriginalPlaySoundBytes();
    // The normal case: the plugin has taken its patch out itself and nothing is written or
    // reported.
    if (CurrentPlaySoundBytes() == original)
        return;
    // Recorded as a host error so that a test can see the leftover patch, even though the server
    // carries on with the original bytes.
    HostError(s, "PM_PlaySound still patched while the plugin is unloaded; original bytes restored");
    platform::WriteCode(reinterpret_cast<void *>(EnginePlaySoundEntry()), original.data(), original.size());
}

} // namespace

// Used wherever a length must not depend on the single frame: Wait divides by it, and StartMap
// gives it to the globals before the first frame.
double AverageFrameTime(const ServerState &s) {
    if (s.options.frameTime > 0.0)
        return s.options.frameTime;
    // A real server sleeps in whole milliseconds until 1/sys_ticrate has passed: its frames
    // come out about 0.7 ms longer on average (10.7 ms at 100, 9.8 ms at 110).
    const double ticrate =
        s.sysTicrate != nullptr && s.sysTicrate->value > 0.0f ? static_cast<double>(s.sysTicrate->value) : 100.0;
    // At 100 this is 0.0100 + 0.0007 = 0.0107 seconds. The cvar is read on each call, so a new
    // sys_ticrate takes effect with the next frame; zero or a negative value counts as 100.
    return 1.0 / ticrate + 0.0007;
}

// Changes nothing, so asking twice gives the same answer. The result depends only on the options,
// the cvar and the number of frames timed since the map started, which makes runs repeatable.
double NextFrameTime(const ServerState &s) {
    if (s.options.frameTime > 0.0)
        return s.options.frameTime;
    // Each frame ends on a whole millisecond, one more or one less as the sleep happens to
    // fall: at 10.7 ms on average, 11 ms frames seven times in ten and 10 ms frames else, in an
    // order that wanders (a hash of the seed and the frame's number, the same on every run).
    const double average = AverageFrameTime(s) * 1000.0;
    const double whole = std::floor(average);
    // Unsigned arithmetic wraps by definition, so the value is the same on every platform. The
    // shifts and multiplications that follow spread neighbouring frame numbers apart; the bare
    // product would rise in even steps and give a regular pattern.
    uint32_t h = static_cast<uint32_t>(s.timedFrames) * 2654435761u ^ s.options.frameSeed * 2246822519u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    h *= 3266489917u;
    h ^= h >> 16;
    // The fraction of a millisecond becomes a share of frames. For 10.7 ms the limit is about 700
    // out of 1000, so seven frames in ten take the longer length; an average that is already whole
    // never does.
    const bool longer = static_cast<double>(h % 1000u) < (average - whole) * 1000.0;
    return (whole + (longer ? 1.0 : 0.0)) / 1000.0;
}

// Only ducking and jumping are expressed as buttons. The other styles press nothing; the movement
// code gets the style itself through MoveSide.
int ButtonsFor(const ClientSlot &client) {
    switch (client.style) {
    case MoveStyle::Duck:
        return IN_DUCK;
    case MoveStyle::HoldJump:
        return IN_JUMP;
    // An onground of -1 means in the air. Testing the last buttons makes each press one command
    // long: jump is pressed on landing, the next command releases it, and it can be pressed again
    // after that.
    case MoveStyle::Jump:
        // The player presses jump as soon as the feet touch the ground, and lets go at once.
        return client.onground != -1 && (client.lastButtons & IN_JUMP) == 0 ? IN_JUMP : 0;
    default:
        return 0;
    }
}

CommandBatch NextCommandBatch(ServerState &s, ClientSlot &client) {
    // Rounded to whole microseconds, so that tiny errors in the frame time do not add up over many
    // thousands of frames.
    const double frameMicroseconds = std::round(s.frameTime * 1e6);
    // The client runs up a debt of movement time and pays it in whole commands. A speed factor of
    // 2 doubles the debt, so the client sends twice the msec that real time allows; a factor of 0
    // sends nothing.
    client.owedMicroseconds += frameMicroseconds * client.speedFactor;
    CommandBatch batch;
    if (client.msec == kOneCommandPerFrame) {
        // One command with all the whole msec owed; a byte holds at most 255.
        batch.msec = static_cast<int>(std::floor((client.owedMicroseconds + 1e-6) / 1000.0));
        batch.msec = std::min(batch.msec, 255);
        // Less than one whole msec is owed. No command goes out, but the debt is kept and counts
        // in the next frame.
        if (batch.msec <= 0)
            return CommandBatch{};
        batch.count = 1;
        // After a 300 ms frame the command takes 255 and 45 ms remain for the next one. The cap
        // keeps a very long stall or a high speed factor from building an endless backlog.
        client.owedMicroseconds = std::min(client.owedMicroseconds - batch.msec * 1000.0, 255000.0);
        return batch;
    }
    const double commandMicroseconds = client.msec * 1000.0;
    batch.msec = client.msec;
    // With 10 ms commands and steady 11 ms frames each frame leaves 1 ms over: one command a
    // frame, and two in the tenth, when 20 ms are owed. The small addition keeps a debt that is a
    // hair below a whole number from rounding down.
    batch.count = static_cast<int>(std::floor((client.owedMicroseconds + 1e-6) / commandMicroseconds));
    if (batch.count <= 0)
        return CommandBatch{};
    if (batch.count > kMaxCommandsPerPacket) {
        // The rest waits for later frames. The debt is first limited to two full packets, so after
        // this one is paid at most one more full packet is left over.
        batch.count = kMaxCommandsPerPacket;
        client.owedMicroseconds = std::min(client.owedMicroseconds, 2.0 * kMaxCommandsPerPacket * commandMicroseconds);
    }
    client.owedMicroseconds -= batch.count * commandMicroseconds;
    return batch;
}

namespace {

// SV_RunCmd; `chopped`: a half of a longer command.
void RunCommandPart(ServerState &s, int slot, int msec, int buttons, CommandSource source, int lerpMsec, bool chopped) {
    ClientSlot &client = s.clients[slot];
    // The clock brake: a dropped command still counts as sent, but never reaches the game.
    if (client.ignoreCommandsUntil > s.realTime) {
        // Because the dropped time still counts, a client that keeps sending too fast during the
        // brake builds up a new lead and is stopped again at a later check.
        client.commandTime += msec / 1000.0;
        ++client.stats.dropped;
        return;
    }
    client.ignoreCommandsUntil = 0.0;
    // A ReHLDS engine's limits, for whole commands that came in a packet; what they drop does not
    // count for the brake either.
    if (s.engineKind == EngineKind::ReHlds && source == CommandSource::Packet && !chopped &&
        client.kind == ClientKind::Networked && EngineLimitsDropCommand(s, slot, msec, lerpMsec))
        return;
    // A long command is run as two halves (each halved again while still too long), each a
    // full movement pass with its own time.
    if (msec > 50) {
        // 120 runs as two 60s and those as four 30s, so CmdStart and PM_Move are each called four
        // times. The division is in whole msec: 101 runs as 50 and 50. The halves are marked as
        // chopped, so the engine's packet limits judge the command once, at its full length.
        const int half = msec / 2;
        RunCommandPart(s, slot, half, buttons, source, lerpMsec, true);
        // The first half may have got the client dropped, and the slot would then be empty.
        if (client.inGame)
            RunCommandPart(s, slot, half, buttons, source, lerpMsec, true);
        return;
    }
    edict_t &entity = s.edicts[slot];
    playermove_t &pm = *s.move;

    // SV_RunCmd hands the command to pfnCmdStart first, then runs the movement code.
    usercmd_t command = {};
    // At most 50 is left after the halving above, so the value fits the byte.
    command.msec = static_cast<uint8_t>(msec);
    command.lerp_msec = static_cast<int16_t>(lerpMsec);
    DispatchGameEvent(s, "CmdStart", &DLL_FUNCTIONS::pfnCmdStart, static_cast<const edict_t *>(&entity),
                      static_cast<const usercmd_t *>(&command), 0u);

    // The game sees the END of the command: the time base moves on before the movement code.
    client.timeBase += msec / 1000.0;
    // The brake's count and the time base move on together, before the movement code. This also
    // holds when the movement is skipped, so the brake behaves the same in both modes.
    client.commandTime += msec / 1000.0;
    // With skipMovement the plugin still gets CmdStart and the command is counted as run, but
    // PM_Move is not called and the body, buttons and step state stay as they are.
    if (s.options.skipMovement) {
        ++client.stats.run;
        client.stats.commandSeconds += msec / 1000.0;
        return;
    }
    s.globals.time = static_cast<float>(client.timeBase);
    // The movement record numbers players from 0, while slots and edicts start at 1.
    pm.player_index = slot - 1;
    pm.server = 1;
    pm.multiplayer = 1;
    pm.time = static_cast<float>(client.timeBase * 1000.0);
    pm.frametime = static_cast<float>(msec) / 1000.0f;
    // One movement record serves all clients. What must last from one command to the next is
    // loaded from the slot here and stored back after the call; a field left out of either list
    // would leak from one player to another.
    pm.flTimeStepSound = client.stepCountdown;
    pm.iStepLeft = client.stepLeft;
    pm.oldbuttons = client.lastButtons;
    pm.onground = client.onground;
    pm.waterlevel = client.waterlevel;
    pm.deadflag = entity.v.deadflag;
    // Health of zero counts as dead even while deadflag is still clear. Both fields come from the
    // entity, so Kill and Revive take effect with the next command.
    pm.dead = entity.v.deadflag != DEAD_NO || !(entity.v.health > 0.0f);
    pm.PM_PlaySound = EnginePlaySoundEntry(); // stored before every movement call, as the engine does
    // The record's maxspeed (sv_maxspeed) and clientmaxspeed (the weapon's), and the body,
    // live at offsets our declaration of the record skips: the game reads them from here.
    s.moveSide = MoveSide{msec, buttons, client.style, &client, s.maxSpeed != nullptr ? s.maxSpeed->value : 320.0f};

    // Marks the time during which a movement command is being dispatched. The flag has to go down
    // again right after the call, along with the client pointer below, which is good for this
    // command only.
    s.inPlayerMove = true;
    DispatchGameEvent(s, "PM_Move", &DLL_FUNCTIONS::pfnPM_Move, &pm, 1);
    s.inPlayerMove = false;
    s.moveSide.client = nullptr;

    client.stepCountdown = pm.flTimeStepSound;
    client.stepLeft = pm.iStepLeft;
    client.onground = pm.onground;
    client.waterlevel = pm.waterlevel;
    // These buttons become oldbuttons of the next command, which is how a fresh press is told from
    // a held key.
    client.lastButtons = buttons;
    ++client.stats.run;
    client.stats.commandSeconds += msec / 1000.0;
    // The engine copies the moved body back into the entity only after the command.
    entity.v.origin = client.origin;
    entity.v.velocity = client.velocity;
    entity.v.button = buttons;
    entity.v.oldbuttons = buttons;
}

} // namespace

// The entry for whole commands, both from packets and from bots. Passing false for chopped is what
// makes a packet command subject to the ReHLDS limits.
void RunCommand(ServerState &s, int slot, int msec, int buttons, CommandSource source, int lerpMsec) {
    RunCommandPart(s, slot, msec, buttons, source, lerpMsec, false);
}

// The engine function a library calls to move its bots. The view angles, the three speeds and the
// impulse are ignored; only the buttons and the msec count. A server must be current.
void EngineRunPlayerMove(edict_t *fakeClient, const float *, float, float, float, unsigned short buttons, unsigned char,
                         unsigned char msec) {
    ServerState &s = *Current();
    const int slot = SlotOfEdict(s, fakeClient);
    // Reported and ignored rather than run: a bot that is connected but has not yet entered has no
    // movement state to continue from.
    if (slot == 0 || !s.clients[slot].inGame) {
        HostError(s, "pfnRunPlayerMove for an edict that is not a client in the game");
        return;
    }
    // Every call runs at the end of the frame: several calls in one frame never reach back.
    s.clients[slot].timeBase = s.frameTime + s.serverTime - msec / 1000.0;
    // The command adds its msec back to the time base, so it ends exactly at the end of the frame:
    // at server time 20.00 with a 10 ms frame, a 30 ms command starts at 19.98 and ends at 20.01.
    // CommandSource::Bot keeps it clear of the limits meant for packets.
    RunCommand(s, slot, msec, buttons, CommandSource::Bot);
}

// Does nothing for an empty slot, so dropping a client twice reports it once.
void DropClient(ServerState &s, int slot) {
    ClientSlot *client = Slot(s, slot);
    if (client == nullptr || !client->connected)
        return;
    s.globals.time = static_cast<float>(s.serverTime);
    // Dispatched while the slot is still filled, so the hooks can look up the leaving client's
    // name and user id. The slot is emptied only afterwards.
    DispatchGameEvent(s, "ClientDisconnect", &DLL_FUNCTIONS::pfnClientDisconnect, &s.edicts[slot]);
    *client = ClientSlot{};
    // Offset 0 is the empty string, so the entity no longer refers to the name of the client that
    // left.
    s.edicts[slot].v.netname = 0;
    s.edicts[slot].v.flags = 0;
}

// ---------------------------------------------------------------------------------------

Server::Server(ServerOptions options) : state_(std::make_unique<ServerState>()) {
    ServerState &s = *state_;
    s.options = std::move(options);
    // Has to be the first read of the routine: what is stored now is what RestorePlaySound writes
    // back later.
    OriginalPlaySoundBytes();
    // Done before the tables and cvars are set up, so that anything they reach through Current()
    // finds this server and not an older one.
    PushCurrent(&s);

    // The pool gets its full size at once, because pStringBase below keeps its address. Enlarging
    // the vector later would move the text away from every string offset in use.
    s.stringPool.assign(256 * 1024, '\0');
    s.stringPoolUsed = 1; // offset 0 is the empty string
    s.globals.pStringBase = s.stringPool.data();
    s.move = std::make_unique<playermove_t>();
    std::memset(static_cast<void *>(s.move.get()), 0, sizeof(playermove_t));
    std::snprintf(s.serverInfo, sizeof(s.serverInfo), "\\hostname\\Simulated Server\\maxplayers\\32");

    BuildEngineTable(s);
    BuildGameTable(s);
    // The engine's own cvars behind the rules the server plays by.
    char number[32];
    std::snprintf(number, sizeof number, "%g", s.options.clockWindow);
    RegisterEngineCvar(s, "clockwindow", number);
    std::snprintf(number, sizeof number, "%g", s.options.sysTicrate);
    RegisterEngineCvar(s, "sys_ticrate", number);
    RegisterEngineCvar(s, "sv_maxspeed", "320");
    // The records are looked up once and the pointers kept, so the rules follow console changes
    // without a search in each frame. They must be set before NextFrameTime is called below, which
    // reads the tick rate.
    s.clockWindow = FindEngineCvar(s, "clockwindow");
    s.sysTicrate = FindEngineCvar(s, "sys_ticrate");
    s.maxSpeed = FindEngineCvar(s, "sv_maxspeed");
    // A kind given in the options wins; otherwise it follows from the name of the engine variant.
    s.engineKind = s.options.engineKind.value_or(EngineKindOfVariant(s.options.engineVariant));
    if (s.engineKind == EngineKind::ReHlds)
        RegisterEngineLimitCvars(s);
    // Gives the server a plausible frame length before the first frame has run.
    s.frameTime = NextFrameTime(s);

    try {
        if (s.options.root.empty()) {
            static int counter = 0;
            // The process id keeps programs running side by side apart, and the counter does so
            // for several servers within one program.
            fs::path root = fs::temp_directory_path() /
                            ("pcw-sim-" + std::to_string(platform::ProcessId()) + "-" + std::to_string(++counter));
            // Process ids are used again over time, so a folder of this name may be left from an
            // earlier run. It is emptied so that its configuration and logs do not mix with this
            // run.
            fs::remove_all(root);
            fs::create_directories(root);
            s.root = root.string();
            // The destructor deletes the folder only when this is set; a root chosen by the caller
            // is left in place.
            s.ownRoot = true;
        } else {
            s.root = platform::NativePath(s.options.root);
            fs::create_directories(s.root);
        }
        fs::path dir = fs::path(s.root) / s.options.gameDirectory / "addons" / "pacewarden";
        fs::create_directories(dir);
        s.pluginDirectory = dir.string() + static_cast<char>(fs::path::preferred_separator);
    } catch (const std::exception &error) {
        // The constructor does not throw for a folder it cannot prepare. The message stays in
        // lastError with pluginDirectory empty, and OpenPlugin recognises that pair and refuses to
        // load.
        s.lastError = std::string("cannot prepare the game folder: ") + error.what();
    }
}

Server::~Server() {
    ServerState &s = *state_;
    if (s.plugin.loaded) {
        if (s.plugin.attached) {
            // The forced reason says that the server is going away. The result is not looked at:
            // the library is unloaded below whether or not the plugin agreed.
            auto detach = reinterpret_cast<MetaDetachFunction>(platform::FindSymbol(s.plugin.library, "Meta_Detach"));
            if (detach != nullptr)
                detach(PT_ANYTIME, PNL_CMD_FORCED);
        }
        Unload();
    }
    // Unload has already done this for a plugin that was loaded; here it also covers a server
    // whose routine was patched without one.
    RestorePlaySound(s);
    // The engine module goes after the plugin, which may hold pointers into it until its own
    // unload code has run.
    if (s.engineModule != nullptr)
        platform::ReleaseLibrary(s.engineModulePath, s.engineModule);
    PopCurrent(&s);
    bool keep = s.options.keepFiles || std::getenv("PCW_SIM_KEEP") != nullptr;
    if (s.ownRoot && !keep) {
        std::error_code ignored;
        fs::remove_all(s.root, ignored);
    }
}

ServerState &Server::State() { return *state_; }

// ---- Loading ----

bool Server::Load(PLUG_LOADTIME now) {
    // Each step needs the one before it, and the first failure ends the load with its message in
    // lastError. A plugin that fails the query stays loaded but not attached, until Unload or the
    // destructor removes it.
    if (!OpenPlugin() || !GiveFnptrs())
        return false;
    if (Query() != 1)
        return false;
    if (Attach(now) != 1)
        return false;
    return CallGetters();
}

bool Server::OpenPlugin() {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    if (plugin.loaded) {
        s.lastError = "the plugin is already loaded";
        return false;
    }
    // The constructor could not prepare the folder. Its message is kept, since it says more than a
    // failed copy would.
    if (!s.lastError.empty() && s.pluginDirectory.empty())
        return false;
    std::string source =
        platform::NativePath(s.options.pluginPath.empty() ? DefaultPluginPath() : s.options.pluginPath);
    if (!FileExists(source)) {
        s.lastError = "plugin binary not found: " + source;
        return false;
    }
    try {
        // The plugin runs from a copy inside the game folder, as on a real server, so files it
        // looks for beside itself belong to this server alone. An older copy is overwritten.
        plugin.copyPath = JoinPath(s.pluginDirectory, fs::path(source).filename().string());
        fs::copy_file(source, plugin.copyPath, fs::copy_options::overwrite_existing);
        if (s.options.configText)
            WriteWholeFile(JoinPath(s.pluginDirectory, "config.ini"), *s.options.configText);
    } catch (const std::exception &error) {
        s.lastError = std::string("cannot copy the plugin: ") + error.what();
        return false;
    }
    s.reportedPath = platform::MetamodPath(plugin.copyPath);

    // The engine is there before any plugin: load the fake engine module of the variant.
    if (s.engineModule == nullptr) {
        // Loaded once for the server and kept when the plugin is unloaded and loaded again. An
        // explicit path wins over the one built from the variant's name.
        std::string modulePath = s.options.engineModulePath;
        if (modulePath.empty())
            modulePath =
                JoinPath(JoinPath(JoinPath(platform::ExecutableDirectory(), "engines"), s.options.engineVariant),
                         platform::EngineModuleFileName());
        modulePath = platform::NativePath(modulePath);
        // A module file that does not exist is no error: the server goes on with its own alert
        // function and version text. A file that exists but cannot be opened does stop the load.
        if (FileExists(modulePath)) {
            std::string error;
            s.engineModule = platform::OpenLibrary(modulePath, &error);
            if (s.engineModule == nullptr) {
                s.lastError = "cannot load the engine module " + modulePath + ": " + error;
                return false;
            }
            s.engineModulePath = modulePath;
            void *alert = platform::FindSymbol(s.engineModule, "EngineAlertMessage");
            if (alert != nullptr)
                s.engineTable.pfnAlertMessage = reinterpret_cast<decltype(s.engineTable.pfnAlertMessage)>(alert);
            else
                MetaLog(s, "engine module without EngineAlertMessage: " + modulePath);
            auto version = reinterpret_cast<const char *(*)()>(platform::FindSymbol(s.engineModule, "EngineSvVersion"));
            if (version != nullptr && version() != nullptr)
                s.svVersion = version();
        }
    }
    // Registered here and not in the constructor, because the version text may come from the
    // engine module just loaded. The test keeps a second load from registering it again.
    if (FindEngineCvar(s, "sv_version") == nullptr) {
        s.engineCvars.push_back(cvar_t{"sv_version", "", FCVAR_SERVER, 0.0f, nullptr});
        RegisterEngineCvarRecord(s, &s.engineCvars.back());
        SetCvarString(s, &s.engineCvars.back(), s.svVersion.c_str());
    }
    BuildMetamodTables(s);

    std::string error;
    plugin.library = platform::OpenLibrary(plugin.copyPath, &error);
    if (plugin.library == nullptr) {
        s.lastError = "cannot load the plugin " + plugin.copyPath + ": " + error;
        return false;
    }
    // Set before the exports are checked, since Unload returns at once for a plugin that is not
    // marked as loaded and would leave the library open.
    plugin.loaded = true;
    // Metamod looks the entry points up by name: Meta_Query first (no plugin without it),
    // then the optional Meta_Init, which it calls at once, then GiveFnptrsToDll.
    if (platform::FindSymbol(plugin.library, "Meta_Query") == nullptr) {
        s.lastError = "not a Metamod plugin (no export Meta_Query): " + plugin.copyPath;
        Unload();
        return false;
    }
    if (auto init = reinterpret_cast<void (*)()>(platform::FindSymbol(plugin.library, "Meta_Init")))
        init();
    if (platform::FindSymbol(plugin.library, "GiveFnptrsToDll") == nullptr) {
        s.lastError = "the plugin has no export GiveFnptrsToDll: " + plugin.copyPath;
        Unload();
        return false;
    }
    return true;
}

bool Server::GiveFnptrs() {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    auto give = reinterpret_cast<GiveFnptrsToDllFunction>(platform::FindSymbol(plugin.library, "GiveFnptrsToDll"));
    if (!plugin.loaded || give == nullptr) {
        s.lastError = "GiveFnptrsToDll: no plugin loaded";
        return false;
    }
    // The hook changes the copy of the table meant for the plugin, just before it is handed over,
    // so a test can take functions away or replace them.
    if (s.options.adjustEngineTable)
        s.options.adjustEngineTable(plugin.engineTable);
    // The plugin receives addresses, not copies. The table and the globals live in the server's
    // state and so stay put for as long as the library is loaded.
    give(&plugin.engineTable, &s.globals);
    return true;
}

int Server::Query() {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    auto query = reinterpret_cast<MetaQueryFunction>(platform::FindSymbol(plugin.library, "Meta_Query"));
    if (!plugin.loaded || query == nullptr) {
        s.lastError = "Meta_Query: no plugin loaded";
        return 0;
    }
    // Cleared first, so that information left from an earlier query cannot pass for an answer to
    // this one.
    plugin.info = nullptr;
    plugin.queryResult = query(kMetaInterfaceVersion, &plugin.info, &plugin.utilities);
    if (plugin.queryResult != 1) {
        s.lastError = "Meta_Query returned " + std::to_string(plugin.queryResult);
        MetaLog(s, s.lastError);
        return plugin.queryResult;
    }
    // A plugin that reports success without giving its information is treated as refused, and the
    // stored result becomes 0 to match.
    if (plugin.info == nullptr) {
        s.lastError = "Meta_Query gave no plugin information";
        MetaLog(s, s.lastError);
        return plugin.queryResult = 0;
    }
    const plugin_info_t &info = *plugin.info;
    auto text = [](const char *value) { return std::string(value != nullptr ? value : ""); };
    // The strings belong to the library's memory. Copying them keeps PluginInfo readable after the
    // library is closed, and null pointers become empty text.
    plugin.infoText = PluginInfoText{text(info.ifvers),
                                     text(info.name),
                                     text(info.version),
                                     text(info.date),
                                     text(info.author),
                                     text(info.url),
                                     text(info.logtag),
                                     static_cast<int>(info.loadable),
                                     static_cast<int>(info.unloadable)};
    // A newer interface or an older major version is refused; an older minor is fine.
    int major = ParseVersionPart(info.ifvers, 0);
    int minor = ParseVersionPart(info.ifvers, 1);
    int ourMajor = ParseVersionPart(kMetaInterfaceVersion, 0);
    int ourMinor = ParseVersionPart(kMetaInterfaceVersion, 1);
    // If ours were 5:13, then 5:13 and 5:10 would pass, while 5:14, 6:0 and 4:20 would be refused.
    // A missing version has major -1 and is refused as older.
    if (major > ourMajor || (major == ourMajor && minor > ourMinor) || major < ourMajor) {
        s.lastError = "interface version " + plugin.infoText.ifvers + " refused";
        MetaLog(s, s.lastError);
        return plugin.queryResult = 0;
    }
    return plugin.queryResult;
}

int Server::Attach(PLUG_LOADTIME now, AttachArgs args) {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    auto attach = reinterpret_cast<MetaAttachFunction>(platform::FindSymbol(plugin.library, "Meta_Attach"));
    if (!plugin.loaded || attach == nullptr) {
        s.lastError = plugin.loaded ? "the plugin has no export Meta_Attach" : "Meta_Attach: no plugin loaded";
        return 0;
    }
    // Each attempt starts from empty structures, so getters or globals from an earlier attach do
    // not survive into this one.
    plugin.getters = META_FUNCTIONS{};
    plugin.globals = meta_globals_t{};
    // The plugin is given copies of the game's tables. Whatever it writes into them does not reach
    // the tables the server itself keeps.
    plugin.gameTableCopy = s.gameTable;
    plugin.gameNewTableCopy = s.gameNewTable;
    plugin.gameFunctions = gamedll_funcs_t{&plugin.gameTableCopy, &plugin.gameNewTableCopy};
    // The arguments let a test pass null in place of either structure and see how the plugin takes
    // it.
    bool nullGlobals = args == AttachArgs::NullGlobals || args == AttachArgs::NullBoth;
    bool nullGetters = args == AttachArgs::NullGetters || args == AttachArgs::NullBoth;
    plugin.attachResult = attach(now, nullGetters ? nullptr : &plugin.getters, nullGlobals ? nullptr : &plugin.globals,
                                 &plugin.gameFunctions);
    if (plugin.attachResult == 1) {
        plugin.attached = true;
        return 1;
    }
    s.lastError = "Meta_Attach returned " + std::to_string(plugin.attachResult);
    MetaLog(s, "Failed attach: " + s.lastError);
    // With the option off, a plugin that refused to attach stays loaded, so a test can look at it
    // or call Attach again.
    if (s.options.unloadOnFailedAttach)
        Unload();
    return plugin.attachResult;
}

bool Server::CallGetters() {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    // Attach has filled the getters by now; before that they are all null and the calls below
    // would quietly do nothing.
    if (!sim::PluginRunning(s)) {
        s.lastError = "the getters need an attached plugin";
        return false;
    }
    const META_FUNCTIONS &g = plugin.getters;
    bool ok = true;
    // One call for tables of different types. A null getter is no failure: it says that the plugin
    // has no hooks of that kind, and the matching flag stays as it was.
    auto call = [&](auto getter, auto *table, int version, const char *name, bool *have) {
        if (getter == nullptr)
            return;
        // Zeroed first, so that entries the getter does not fill stay null and are not taken for
        // hooks.
        std::memset(static_cast<void *>(table), 0, sizeof(*table));
        // The getter receives the version by address and may write its own there when it refuses.
        // A value that changed is what the log message reports as found.
        int asked = version;
        int result = getter(table, &asked);
        if (result == 0) {
            // One failed getter does not stop the others: the rest of the tables are still
            // fetched, and the method returns false at the end.
            ok = false;
            MetaLog(s, std::string(name) + " failed" +
                           (asked != version ? "; interface version didn't match: expected " + std::to_string(version) +
                                                   ", found " + std::to_string(asked)
                                             : std::string()));
            return;
        }
        *have = true;
    };
    call(g.pfnGetNewDLLFunctions, &plugin.newPreTable, 1, "GetNewDLLFunctions", &plugin.haveNewPre);
    call(g.pfnGetNewDLLFunctions_Post, &plugin.newPostTable, 1, "GetNewDLLFunctions_Post", &plugin.haveNewPost);
    call(g.pfnGetEntityAPI2, &plugin.preTable, kGameInterfaceVersion, "GetEntityAPI2", &plugin.havePre);
    call(g.pfnGetEntityAPI2_Post, &plugin.postTable, kGameInterfaceVersion, "GetEntityAPI2_Post", &plugin.havePost);
    // The old getters are tried only when neither of the newer pair delivered a table. A refusal
    // from them leaves the flag false but does not count as a failure.
    if (!plugin.havePre && !plugin.havePost) {
        // The old getters take the version by value.
        if (g.pfnGetEntityAPI != nullptr) {
            std::memset(static_cast<void *>(&plugin.preTable), 0, sizeof(plugin.preTable));
            plugin.havePre = g.pfnGetEntityAPI(&plugin.preTable, kGameInterfaceVersion) != 0;
        }
        if (g.pfnGetEntityAPI_Post != nullptr) {
            std::memset(static_cast<void *>(&plugin.postTable), 0, sizeof(plugin.postTable));
            plugin.havePost = g.pfnGetEntityAPI_Post(&plugin.postTable, kGameInterfaceVersion) != 0;
        }
    }
    call(g.pfnGetEngineFunctions, &plugin.enginePreTable, kEngineInterfaceVersion, "GetEngineFunctions",
         &plugin.haveEnginePre);
    call(g.pfnGetEngineFunctions_Post, &plugin.enginePostTable, kEngineInterfaceVersion, "GetEngineFunctions_Post",
         &plugin.haveEnginePost);
    if (!ok)
        s.lastError = "a table getter failed";
    return ok;
}

int Server::Detach(PLUG_LOADTIME now, PL_UNLOAD_REASON reason) {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    if (!plugin.loaded) {
        s.lastError = "Meta_Detach: no plugin loaded";
        return 0;
    }
    auto detach = reinterpret_cast<MetaDetachFunction>(platform::FindSymbol(plugin.library, "Meta_Detach"));
    if (detach == nullptr) {
        s.lastError = "the plugin has no export Meta_Detach";
        return 0;
    }
    plugin.detachResult = detach(now, reason);
    // A plugin that refuses stays attached and loaded and its hooks keep working; only success
    // goes on to Unload.
    if (plugin.detachResult != 1) {
        s.lastError = "Meta_Detach returned " + std::to_string(plugin.detachResult);
        MetaLog(s, "Failed detach: " + s.lastError);
        return plugin.detachResult;
    }
    plugin.attached = false;
    Unload();
    return 1;
}

void Server::Unload() {
    ServerState &s = *state_;
    MetaPlugin &plugin = s.plugin;
    // Lets callers unload without checking first, and makes a second call harmless.
    if (!plugin.loaded)
        return;
    // Metamod keeps the plugin's commands registered with the engine but stops calling them.
    for (MetaCommand &command : s.metaCommands)
        command.pluginLoaded = false;
    plugin.attached = false;
    // The stored tables still hold addresses inside the library. With the flags down before it is
    // closed, they no longer count as present.
    plugin.havePre = plugin.havePost = plugin.haveNewPre = plugin.haveNewPost = false;
    plugin.haveEnginePre = plugin.haveEnginePost = false;
    platform::CloseLibrary(plugin.library); // the library's own unload code runs here
    // Comes after the library has run its unload code, which gives the plugin its last chance to
    // remove the patch itself before a leftover is reported.
    RestorePlaySound(s);
    plugin.library = nullptr;
    plugin.loaded = false;
    // The structure lies inside the closed library. The copied strings in infoText stay available.
    plugin.info = nullptr;
}

bool Server::PluginLoaded() const { return state_->plugin.loaded; }
bool Server::PluginRunning() const { return sim::PluginRunning(*state_); }
const std::string &Server::LastError() const { return state_->lastError; }

void *Server::Export(const char *name) const {
    return state_->plugin.loaded ? platform::FindSymbol(state_->plugin.library, name) : nullptr;
}

// ---- Map life ----

// SV_SpawnServer and SV_ActivateServer: a fresh edict array, the world spawned first, then
// the map's entities, then the activation with the edict list.
void Server::StartMap(const std::string &map, int maxPlayers) {
    ServerState &s = *state_;
    // Starting a map over a running one ends that one first. EndMap notes which clients were in
    // the game, and the loop at the end of this method needs that.
    if (s.serverActive)
        EndMap();
    int clients = std::clamp(maxPlayers, 1, kMaxClients);
    s.maxClients = clients;
    // One edict for the world, one for each client slot, and the extra ones for map entities.
    s.maxEntities = clients + 1 + kExtraEntities;
    // The new array is allocated while the old one still exists, so its address differs.
    // Older arrays are freed: hours of map changes would otherwise fill the memory.
    s.edictArrays.emplace_back(new edict_t[static_cast<size_t>(s.maxEntities)]);
    s.edicts = s.edictArrays.back().get();
    // Keeps the new array and the one before it. An edict pointer held from the previous map still
    // refers to existing memory, though not to an entity of this map; one from two maps ago does
    // not.
    if (s.edictArrays.size() > 2)
        s.edictArrays.erase(s.edictArrays.begin(), s.edictArrays.end() - 2);
    for (int i = 0; i < s.maxEntities; ++i) {
        ResetEdict(s, i);
        // The world and the client slots count as taken even while no client is there; the rest
        // are free until an entity uses them.
        s.edicts[i].free = i > clients ? 1 : 0;
    }
    s.mapName = map;
    s.mapLoaded = true;
    s.serverActive = false;
    // Each map's clock starts at 1.0, so times stored on the previous map may lie in the future
    // now. Real time is not set back.
    s.serverTime = 1.0;
    s.globals.time = 1.0f;
    s.timedFrames = 0; // the sequence of 10 and 11 ms frames starts again with the map
    s.globals.frametime = static_cast<float>(sim::AverageFrameTime(s));
    // Has to come before the first string of the new map is stored. Offsets from the previous map
    // are no longer valid after it.
    ResetStringPool(s);
    s.globals.mapname = AllocPoolString(s, map.c_str());
    s.globals.maxClients = clients;
    s.globals.maxEntities = s.maxEntities;

    static const char *const kMapEntities[] = {"worldspawn", "info_player_start", "info_player_deathmatch",
                                               "func_buyzone"};
    s.edictCount = 1 + clients;
    for (int i = 0; i < 4; ++i) {
        // The world takes edict 0 and the others follow the client slots. With 32 players they get
        // 33, 34 and 35, and edictCount ends at 36.
        int index = i == 0 ? 0 : s.edictCount++;
        edict_t &e = s.edicts[index];
        e.free = 0;
        e.v.classname = AllocPoolString(s, kMapEntities[i]);
        DispatchGameEvent(s, "Spawn", &DLL_FUNCTIONS::pfnSpawn, &e);
    }
    DispatchGameEvent(s, "ServerActivate", &DLL_FUNCTIONS::pfnServerActivate, s.edicts, s.edictCount, clients);
    // Set after the activation call, so Connect and Enter are still refused while the plugin
    // handles ServerActivate.
    s.serverActive = true;

    // Clients that stayed through the map change connect and enter again.
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        ClientSlot &client = s.clients[slot];
        if (!client.connected)
            continue;
        // A smaller map has no slot for this client, so its record is emptied without connecting
        // it again.
        if (slot > clients) {
            client = ClientSlot{};
            continue;
        }
        // Read before the reconnect, because a refusal empties the slot. A client that had only
        // connected on the old map stays merely connected on the new one.
        bool wasInGame = client.carriedInGame;
        client.connected = false;
        if (ConnectClient(s, slot, client.name, ClientSetup{}, true) && wasInGame)
            EnterClient(s, slot);
        if (client.net)
            NetClientMapLoad(s, client);
    }
}

void Server::EndMap() {
    ServerState &s = *state_;
    if (!s.serverActive)
        return;
    s.globals.time = static_cast<float>(s.serverTime);
    // The clients are still marked as in game during this call, so the hooks can go through them;
    // the marks come off afterwards.
    DispatchGameEvent(s, "ServerDeactivate", &DLL_FUNCTIONS::pfnServerDeactivate);
    s.serverActive = false;
    for (int slot = 1; slot <= kMaxClients; ++slot) {
        ClientSlot &client = s.clients[slot];
        // Clients keep their connection, and no ClientDisconnect is sent for them. This mark tells
        // StartMap whether to put them into the game again.
        client.carriedInGame = client.inGame;
        client.inGame = false;
    }
}

bool Server::MapActive() const { return state_->serverActive; }

// ---- Clients ----

bool Server::Connect(int slot, const std::string &name, const ClientSetup &setup) {
    ServerState &s = *state_;
    ClientSlot *client = Slot(s, slot);
    if (!s.serverActive || client == nullptr || client->connected) {
        s.lastError = "connect: no active map, slot out of range or slot taken";
        return false;
    }
    // Connecting does not put the client into the game: Enter does that separately, so a test can
    // look at the time between the two. False is also returned when the game or the plugin refuses
    // the client.
    return ConnectClient(s, slot, name, setup, false);
}

void Server::Enter(int slot) {
    ServerState &s = *state_;
    ClientSlot *client = Slot(s, slot);
    if (client == nullptr || !client->connected || client->inGame || !s.serverActive)
        return;
    EnterClient(s, slot);
}

void Server::Disconnect(int slot) { DropClient(*state_, slot); }

void Server::Rename(int slot, const std::string &name) { SetUserInfo(slot, "name", name); }

void Server::SetUserInfo(int slot, const std::string &key, const std::string &value) {
    ServerState &s = *state_;
    ClientSlot *client = Slot(s, slot);
    if (client == nullptr || !client->connected)
        return;
    // The client's "setinfo": the engine changes the buffer and reports it at once.
    InfoSetValueForKey(client->userInfo, sizeof(client->userInfo), key.c_str(), value.c_str());
    s.globals.time = static_cast<float>(s.serverTime);
    // Any key leads to a report, not just the name, and also when the value did not change.
    ExtractFromUserInfo(s, slot);
}

void Server::SetNetStats(int slot, int ping, int loss) {
    if (ClientSlot *client = Slot(*state_, slot)) {
        client->ping = ping;
        client->loss = loss;
    }
}

// Changes only the entity, with no event to the game or the plugin. The next movement command
// carries the dead state in its record.
void Server::Kill(int slot) {
    ServerState &s = *state_;
    if (Slot(s, slot) != nullptr) {
        s.edicts[slot].v.deadflag = DEAD_DEAD;
        s.edicts[slot].v.health = 0.0f;
    }
}

void Server::Revive(int slot) {
    ServerState &s = *state_;
    if (Slot(s, slot) != nullptr) {
        s.edicts[slot].v.deadflag = DEAD_NO;
        s.edicts[slot].v.health = 100.0f;
    }
}

void Server::Teleport(int slot, float x, float y, float z) {
    ServerState &s = *state_;
    if (ClientSlot *client = Slot(s, slot)) {
        client->origin = Vector3{x, y, z};
        client->groundZ = z;
        // The slot holds the real position and is copied over the entity after each command.
        // Changing the entity alone would be undone by the next one, so both are set.
        s.edicts[slot].v.origin = client->origin;
    }
}

void Server::Move(int slot, MoveStyle style, double speedFactor, int msec) {
    if (ClientSlot *client = Slot(*state_, slot)) {
        client->style = style;
        // Zero, a negative factor or a value that is not a number all become 0, which stops the
        // client's commands.
        client->speedFactor = speedFactor > 0.0 ? speedFactor : 0.0;
        // The limits match the byte that carries msec in a command. The lower one also keeps
        // NextCommandBatch from dividing by zero.
        client->msec = msec == kOneCommandPerFrame ? kOneCommandPerFrame : std::clamp(msec, 1, 255);
    }
}

void Server::Stop(int slot) { Move(slot, MoveStyle::Stand, 1.0, 10); }

void Server::SetConnection(int slot, const ConnectionProfile &profile) {
    if (ClientSlot *client = Slot(*state_, slot))
        if (client->kind == ClientKind::Networked)
            StartNetClient(*state_, *client, profile);
}

void Server::SetSpeedHack(int slot, const SpeedHack &hack) {
    ClientSlot *client = Slot(*state_, slot);
    // A speed hack works on a connection model, so SetConnection has to come first; without one
    // the call does nothing.
    if (client == nullptr || !client->net)
        return;
    client->net->hack = hack;
    client->net->hackSince = state_->realTime;
}

bool Server::Arm(int slot, const std::string &weapon) {
    ClientSlot *client = Slot(*state_, slot);
    float speed = 0.0f;
    if (client == nullptr || !WeaponMaxSpeed(weapon, &speed))
        return false;
    client->weapon = weapon;
    // The weapon changes only when the name is known. The new speed counts from the next command,
    // which reads it through the slot.
    client->maxSpeed = speed;
    return true;
}

ClientKind Server::Kind(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    return client != nullptr ? client->kind : ClientKind::Networked;
}

ClientCommandStats Server::CommandStats(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    return client != nullptr ? client->stats : ClientCommandStats{};
}

std::vector<EnginePunishment> Server::EnginePunishments(int slot) const {
    // The list is kept by slot outside the client's record, so it can still be read after the
    // client was dropped and its slot emptied.
    if (slot < 1 || slot > kMaxClients)
        return {};
    return state_->enginePunishments[slot];
}

EngineKind Server::Engine() const { return state_->engineKind; }

void Server::SetLerpMsec(int slot, int lerpMsec) {
    if (ClientSlot *client = Slot(*state_, slot))
        client->lerpMsec = lerpMsec;
}

Vector3 Server::Velocity(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    return client != nullptr ? client->velocity : Vector3{};
}

void Server::Face(int slot, float yawDegrees) {
    if (ClientSlot *client = Slot(*state_, slot))
        client->yaw = yawDegrees;
}

// The pointer belongs to the current map. StartMap builds a new array, so callers should ask again
// after a map change.
edict_t *Server::ClientEdict(int slot) const {
    ServerState &s = *state_;
    return Slot(s, slot) != nullptr && s.edicts != nullptr ? &s.edicts[slot] : nullptr;
}

int Server::UserId(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    return client != nullptr && client->connected ? client->userId : 0;
}

bool Server::ClientConnected(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    return client != nullptr && client->connected;
}

bool Server::ClientInGame(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    return client != nullptr && client->inGame;
}

// ---- Time ----

void Server::Frames(int count) {
    for (int i = 0; i < count; ++i)
        RunFrame(*state_);
}

void Server::Wait(double seconds) {
    // Rounded to the nearest whole frame of average length: one second at the default rate gives 1
    // / 0.0107, so 93 frames. The time that really passes differs by a few milliseconds; RunUntil
    // goes by the clock instead.
    int frames = static_cast<int>(std::llround(seconds / sim::AverageFrameTime(*state_)));
    Frames(frames);
}

void Server::RunUntil(double serverTime) {
    ServerState &s = *state_;
    int guard = 0;
    // Stops at the first frame that reaches the time, so it may overshoot by part of a frame. The
    // tiny addition avoids one more frame when rounding leaves the clock just short. Without an
    // active map the clock stands still, hence the test inside the loop.
    while (s.serverActive && s.serverTime + 1e-9 < serverTime && guard++ < 100000000)
        RunFrame(s);
}

// Moves only the map's clock. Real time and the clients' own time bases stay, so the next batch or
// bot command sets its base from the new time.
void Server::SetTime(double serverTime) {
    state_->serverTime = serverTime;
    state_->globals.time = static_cast<float>(serverTime);
}

double Server::Time() const { return state_->serverTime; }
double Server::RealTime() const { return state_->realTime; }
double Server::FrameTime() const { return NextFrameTime(*state_); }
double Server::AverageFrameTime() const { return sim::AverageFrameTime(*state_); }

// ---- Console ----

void Server::Console(const std::string &line) {
    ServerState &s = *state_;
    s.globals.time = static_cast<float>(s.serverTime);
    // The line runs at once, outside any frame, unlike queued commands, which wait for RunFrame or
    // ExecuteQueuedCommands.
    ExecuteText(s, line);
}

void Server::ExecuteQueuedCommands() { RunCommandBuffer(*state_); }

// ---- Raw dispatch ----

int Server::DispatchSpawn(edict_t *entity) {
    // This and the following methods send one event through the hooks with the caller's arguments
    // as they are. No slot is filled or emptied, so tests can send events out of order or for
    // entities that are not clients.
    return DispatchGameEvent(*state_, "Spawn", &DLL_FUNCTIONS::pfnSpawn, entity);
}

int Server::DispatchClientConnect(edict_t *entity, const char *name, const char *address, char *rejectReason) {
    return DispatchGameEvent(*state_, "ClientConnect", &DLL_FUNCTIONS::pfnClientConnect, entity, name, address,
                             rejectReason);
}

void Server::DispatchClientPutInServer(edict_t *entity) {
    DispatchGameEvent(*state_, "ClientPutInServer", &DLL_FUNCTIONS::pfnClientPutInServer, entity);
}

void Server::DispatchClientDisconnect(edict_t *entity) {
    DispatchGameEvent(*state_, "ClientDisconnect", &DLL_FUNCTIONS::pfnClientDisconnect, entity);
}

void Server::DispatchClientUserInfoChanged(edict_t *entity, char *infoBuffer) {
    DispatchGameEvent(*state_, "ClientUserInfoChanged", &DLL_FUNCTIONS::pfnClientUserInfoChanged, entity, infoBuffer);
}

void Server::DispatchServerActivate(edict_t *edictList, int edictCount, int clientMax) {
    DispatchGameEvent(*state_, "ServerActivate", &DLL_FUNCTIONS::pfnServerActivate, edictList, edictCount, clientMax);
}

void Server::DispatchServerDeactivate() {
    DispatchGameEvent(*state_, "ServerDeactivate", &DLL_FUNCTIONS::pfnServerDeactivate);
}

void Server::DispatchStartFrame() { DispatchGameEvent(*state_, "StartFrame", &DLL_FUNCTIONS::pfnStartFrame); }

void Server::DispatchCmdStart(int slot, int msec) {
    ServerState &s = *state_;
    if (slot < 1 || slot > s.maxClients || s.edicts == nullptr)
        return;
    usercmd_t command = {};
    // Limited before the cast, since a byte would turn 300 into 44.
    command.msec = static_cast<uint8_t>(std::clamp(msec, 0, 255));
    DispatchGameEvent(s, "CmdStart", &DLL_FUNCTIONS::pfnCmdStart, static_cast<const edict_t *>(&s.edicts[slot]),
                      static_cast<const usercmd_t *>(&command), 0u);
}

void Server::DispatchPlayerMove(playermove_t *move, int server) {
    DispatchGameEvent(*state_, "PM_Move", &DLL_FUNCTIONS::pfnPM_Move, move, server);
}

// ---- Observations ----

const std::string &Server::ConsoleText() const { return state_->consoleText; }
std::vector<std::string> Server::ConsoleLines() const { return SplitLines(state_->consoleText); }
const std::vector<std::string> &Server::ServerPrints() const { return state_->serverPrints; }

void Server::ClearConsole() {
    state_->consoleText.clear();
    // The server prints are cleared together with the console text, so both describe the same
    // stretch of the run.
    state_->serverPrints.clear();
}

const std::vector<MetaLogEntry> &Server::LogErrors() const { return state_->logErrors; }
const std::vector<std::string> &Server::MetamodLog() const { return state_->metamodLog; }
const std::vector<std::string> &Server::HostErrors() const { return state_->hostErrors; }
const std::vector<std::string> &Server::ServerCommands() const { return state_->serverCommands; }
const std::vector<std::string> &Server::RejectedServerCommands() const { return state_->rejectedCommands; }
const std::vector<std::string> &Server::ExecutedCommands() const { return state_->executedCommands; }
const std::vector<std::string> &Server::Kicks() const { return state_->kicks; }

const char *Server::CvarString(const std::string &name) const {
    cvar_t *cvar = FindEngineCvar(*state_, name);
    return cvar != nullptr ? cvar->string : nullptr;
}

bool Server::CommandExists(const std::string &name) const {
    for (const auto &entry : state_->commands)
        if (EqualNoCase(entry.first, name))
            return true;
    return false;
}

const std::vector<HookCall> &Server::HookCalls() const { return state_->hookCalls; }
void Server::ClearHookCalls() { state_->hookCalls.clear(); }
const std::vector<std::string> &Server::GameEvents() const { return state_->gameEvents; }
void Server::ClearGameEvents() { state_->gameEvents.clear(); }

int Server::QueryResult() const { return state_->plugin.queryResult; }
int Server::AttachResult() const { return state_->plugin.attachResult; }
int Server::DetachResult() const { return state_->plugin.detachResult; }
const META_FUNCTIONS &Server::Getters() const { return state_->plugin.getters; }
const DLL_FUNCTIONS &Server::PreTable() const { return state_->plugin.preTable; }
const DLL_FUNCTIONS &Server::PostTable() const { return state_->plugin.postTable; }
const enginefuncs_t &Server::EnginePreTable() const { return state_->plugin.enginePreTable; }
const enginefuncs_t &Server::EnginePostTable() const { return state_->plugin.enginePostTable; }
const DLL_FUNCTIONS *Server::PreTableAddress() const { return &state_->plugin.preTable; }
// Null after an unload, since the structure belongs to the library; PluginInfo gives the copied
// strings instead.
const plugin_info_t *Server::PluginInfoAddress() const { return state_->plugin.info; }
const PluginInfoText &Server::PluginInfo() const { return state_->plugin.infoText; }
meta_globals_t &Server::MetaGlobals() { return state_->plugin.globals; }
enginefuncs_t &Server::PluginEngineTable() { return state_->plugin.engineTable; }
globalvars_t &Server::Globals() { return state_->globals; }

// Goes up even with sound recording off, so it can be larger than the number of entries in Sounds.
int Server::PlaySoundCalls() const { return state_->playSoundCalls; }
const std::vector<SoundCall> &Server::Sounds() const { return state_->sounds; }

std::optional<SoundCall> Server::LastSound() const {
    if (state_->sounds.empty())
        return std::nullopt;
    return state_->sounds.back();
}

std::array<uint8_t, 5> Server::PlaySoundBytes() const { return CurrentPlaySoundBytes(); }
std::array<uint8_t, 5> Server::PlaySoundOriginalBytes() const { return OriginalPlaySoundBytes(); }
PlaySoundRoutine Server::PlaySoundAddress() const { return EnginePlaySoundEntry(); }
playermove_t &Server::MoveRecord() { return *state_->move; }

std::string Server::RootDirectory() const { return state_->root; }
std::string Server::PluginDirectory() const { return state_->pluginDirectory; }
std::string Server::PluginCopyPath() const { return state_->plugin.copyPath; }
std::string Server::ReportedPluginPath() const { return state_->reportedPath; }
std::string Server::EngineModule() const { return state_->engineModulePath; }

std::vector<std::string> Server::LogFiles() const {
    std::vector<std::string> files;
    std::error_code error;
    fs::path logs = fs::path(state_->pluginDirectory) / "logs";
    // A plugin that has logged nothing may not have made the folder yet; that gives an empty list.
    if (!fs::is_directory(logs, error))
        return files;
    for (const auto &entry : fs::directory_iterator(logs, error))
        if (entry.is_regular_file(error))
            files.push_back(entry.path().string());
    // A folder is listed in no fixed order. Sorting by path makes LogText join the files in the
    // same order on every run.
    std::sort(files.begin(), files.end());
    return files;
}

std::string Server::LogText() const {
    std::string text;
    for (const std::string &file : LogFiles())
        text += ReadWholeFile(file);
    return text;
}

std::vector<std::string> Server::LogLines() const { return SplitLines(LogText()); }

std::string Server::InfoBuffer(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    return client != nullptr ? client->userInfo : "";
}

std::string Server::InfoValue(int slot, const std::string &key) const {
    ClientSlot *client = Slot(*state_, slot);
    if (client == nullptr)
        return "";
    char value[kInfoBufferSize];
    return InfoValueForKey(client->userInfo, key.c_str(), value, sizeof(value));
}

// The name in the engine's own record. NetName reads it the way a plugin does, through the
// entity's string offset, and the two should agree for a connected client.
std::string Server::EngineName(int slot) const {
    ClientSlot *client = Slot(*state_, slot);
    return client != nullptr ? client->name : "";
}

std::string Server::NetName(int slot) const {
    edict_t *entity = ClientEdict(slot);
    return entity != nullptr ? std::string(state_->globals.pStringBase + entity->v.netname) : std::string();
}

edict_t *Server::Edict(int index) const {
    ServerState &s = *state_;
    // Covers the whole array, including edicts not yet in use, so the result may be one marked
    // free.
    if (s.edicts == nullptr || index < 0 || index >= s.maxEntities)
        return nullptr;
    return &s.edicts[index];
}

int Server::EdictCount() const { return state_->edictCount; }

// ---- Free helpers ----

std::string DefaultPluginPath() {
    // The environment variable wins over the file beside the program; set but empty, it counts as
    // not set.
    if (const char *path = std::getenv("PCW_PLUGIN"); path != nullptr && path[0] != '\0')
        return platform::NativePath(path);
    return JoinPath(platform::ExecutableDirectory(), platform::PluginFileName());
}

std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives an empty text and no error.
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        // "a\r\nb" gives "a" and "b". Blank lines are kept, and a last line counts without its
        // newline, but a final newline adds no empty line.
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

namespace {
struct StyleName {
    MoveStyle style;
    const char *name;
};
const StyleName kStyleNames[] = {
    {MoveStyle::Stand, "stand"}, {MoveStyle::Run, "run"},           {MoveStyle::Walk, "walk"},
    {MoveStyle::Duck, "duck"},   {MoveStyle::Ladder, "ladder"},     {MoveStyle::Wade, "wade"},
    {MoveStyle::Jump, "jump"},   {MoveStyle::HoldJump, "holdjump"}, {MoveStyle::Air, "air"},
};
} // namespace

// On an unknown name *style keeps its value, so callers can set a default beforehand. Case does
// not matter.
bool ParseMoveStyle(const std::string &text, MoveStyle *style) {
    for (const StyleName &entry : kStyleNames) {
        if (EqualNoCase(text, entry.name)) {
            *style = entry.style;
            return true;
        }
    }
    return false;
}

const char *MoveStyleName(MoveStyle style) {
    for (const StyleName &entry : kStyleNames)
        if (entry.style == style)
            return entry.name;
    // A style that is not in the table still gives printable text and never null.
    return "?";
}

EngineKind EngineKindOfVariant(const std::string &variant) {
    // Only the first six characters count, so names with something after "rehlds" match too. The
    // comparison is exact in case, and a shorter name is simply a stock engine.
    return variant.compare(0, 6, "rehlds") == 0 ? EngineKind::ReHlds : EngineKind::Stock;
}

const char *EngineKindName(EngineKind kind) { return kind == EngineKind::ReHlds ? "rehlds" : "stock"; }

// Understands the same two words that ClientKindName writes, in any case. With any other text
// *kind is left alone.
bool ParseClientKind(const std::string &text, ClientKind *kind) {
    if (EqualNoCase(text, "net")) {
        *kind = ClientKind::Networked;
        return true;
    }
    if (EqualNoCase(text, "fake")) {
        *kind = ClientKind::Fake;
        return true;
    }
    return false;
}

const char *ClientKindName(ClientKind kind) { return kind == ClientKind::Fake ? "fake" : "net"; }

namespace {
// Counter-Strike's top speed per weapon (the weapons' MAX_SPEED values in the game library).
struct WeaponSpeed {
    const char *name;
    float speed;
};
// A weapon has to be listed here to be used in a setup or by Arm; the names are matched without
// regard to case.
const WeaponSpeed kWeaponSpeeds[] = {
    {"knife", 250},     {"usp", 250},       {"glock18", 250},   {"p228", 250},         {"deagle", 250}, {"elite", 250},
    {"fiveseven", 250}, {"hegrenade", 250}, {"flashbang", 250}, {"smokegrenade", 250}, {"c4", 250},     {"mac10", 250},
    {"tmp", 250},       {"mp5navy", 250},   {"ump45", 250},     {"p90", 245},          {"m3", 230},     {"xm1014", 240},
    {"galil", 240},     {"famas", 240},     {"ak47", 221},      {"m4a1", 230},         {"sg552", 235},  {"aug", 240},
    {"scout", 260},     {"awp", 210},       {"g3sg1", 210},     {"sg550", 210},        {"m249", 220},
};
} // namespace

// On an unknown weapon *speed is left as it was. ConnectClient and Arm both test the result before
// they store anything.
bool WeaponMaxSpeed(const std::string &weapon, float *speed) {
    for (const WeaponSpeed &entry : kWeaponSpeeds) {
        if (EqualNoCase(weapon, entry.name)) {
            *speed = entry.speed;
            return true;
        }
    }
    return false;
}

} // namespace sim
