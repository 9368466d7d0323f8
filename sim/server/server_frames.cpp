// Server frames: the frame loop (Host_Frame, SV_Frame), the frame lengths sys_ticrate gives
// (Host_FilterTime) and the wall time a busy or loaded server spends, the engine's clock brake
// (SV_CheckCmdTimes), the commands an ideal client sends each frame (SV_ReadPackets,
// SV_EstablishTimeBase), one command (SV_RunCmd), a bot's command (pfnRunPlayerMove), and the
// server's time.
#include <algorithm>
#include <cmath>

#include "sim/server/internal.h"

namespace sim {

namespace {

// SV_CheckCmdTimes, once a second of real time: a client whose commands run more than
// clockwindow seconds ahead of real time has all of them dropped for the next clockwindow
// seconds; ahead or behind by more than that, its count is set back to real time.
void CheckCommandTimes(ServerState &s) {
    if (s.realTime - s.lastClockCheck < 1.0)
        return;
    s.lastClockCheck = s.realTime;
    const float window = s.clockWindow != nullptr ? s.clockWindow->value : 0.5f;
    for (int slot = s.maxClients; slot >= 1; --slot) {
        ClientSlot &client = s.clients[slot];
        if (!client.connected || !client.inGame)
            continue;
        const float ahead = static_cast<float>(client.connectTime + client.commandTime - s.realTime);
        if (ahead > window) {
            client.ignoreCommandsUntil = static_cast<double>(window) + s.realTime;
            client.commandTime = s.realTime - client.connectTime;
            ++client.stats.brakes;
        }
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
    // What the client sent since its packets were last read: a frame's length, or more when the
    // server was busy before this read.
    CommandBatch batch = NextCommandBatch(s, client, s.wallTime - client.readAt);
    client.readAt = s.wallTime;
    if (batch.count <= 0)
        return;
    // The packet answers the newest of the server's packets that reached the client a round trip ago.
    ReadClientMessage(s, client, NewestMessageSentBy(client, s.realTime - client.netStats.roundTrip));
    if (s.engineKind == EngineKind::ReHlds && !EngineMoveCommandsIssued(s, slot, batch.count))
        return;
    client.timeBase = s.serverTime + s.frameTime - batch.count * batch.msec / 1000.0;
    for (int i = 0; i < batch.count && client.inGame; ++i)
        RunCommand(s, slot, batch.msec, ButtonsFor(client), CommandSource::Packet, client.lerpMsec);
    EndMoveMessage(client, batch.msec);
}

constexpr double kLongestFrame = 0.25; // Host_FilterTime cuts host_frametime here

uint32_t Mix(uint32_t h) {
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    h *= 3266489917u;
    h ^= h >> 16;
    return h;
}

double Draw(uint64_t *random, const double range[2]) {
    // splitmix64: a fixed sequence per server and busy time.
    uint64_t z = (*random += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const double unit = (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
    return range[0] + (range[1] - range[0]) * unit;
}

// The wall time from the last frame's start to this one's: the sleep until 1/sys_ticrate has
// passed (or a loaded machine's longer wait for the processor), and never less than the work
// the last frame took, after which the loop's 1 ms sleep comes first.
double NextFrameInterval(const ServerState &s) {
    double interval = NextFrameTime(s);
    if (s.loadedFrameMs[1] > 0.0) {
        const double low = std::floor(s.loadedFrameMs[0]), high = std::floor(s.loadedFrameMs[1]);
        const uint32_t h = Mix(static_cast<uint32_t>(s.timedFrames) * 2654435761u ^ s.options.frameSeed * 40503u);
        interval = (low + static_cast<double>(h % static_cast<uint32_t>(high - low + 1.0))) / 1000.0;
    }
    if (s.lastFrameBusy > 0.0)
        interval = std::max(interval, (std::ceil(s.lastFrameBusy * 1000.0 - 1e-6) + 1.0) / 1000.0);
    return interval;
}

// This frame's busy times: the one asked for, and every repeated one that is due.
ServerState::FrameBusy TakeBusy(ServerState &s) {
    ServerState::FrameBusy busy = s.pendingBusy;
    s.pendingBusy = ServerState::FrameBusy{};
    for (ServerState::BusyRun &run : s.busyRuns) {
        if (s.wallTime < run.nextAt)
            continue;
        const double seconds = std::max(Draw(&run.random, run.busy.seconds), 0.0);
        run.nextAt = s.wallTime + std::max(Draw(&run.random, run.busy.every), 0.001);
        switch (run.busy.point) {
        case BusyPoint::BeforeRead:
            busy.beforeRead += seconds;
            break;
        case BusyPoint::InRead:
            busy.inRead += seconds;
            busy.afterSlot = run.busy.afterSlot;
            break;
        case BusyPoint::AfterRead:
            busy.afterRead += seconds;
            break;
        }
    }
    return busy;
}

// Wall time passes with no frame: the clients go on making commands and packets, which the
// next read takes.
void SpendBusy(ServerState &s, double seconds) {
    if (!(seconds > 0.0))
        return;
    s.wallTime += seconds;
    s.frameBusy += seconds;
}

// SV_ReadPackets for one client.
void ReadClient(ServerState &s, int slot) {
    ClientSlot &client = s.clients[slot];
    if (!client.inGame || client.kind != ClientKind::Networked)
        return;
    if (client.net) {
        RunNetClient(s, slot);
        return;
    }
    if (!s.options.clientsSendCommands && client.style == MoveStyle::Stand && client.speedFactor == 1.0) {
        client.readAt = s.wallTime;
        return;
    }
    RunClientBatch(s, slot);
}

// SV_ReadPackets reads until no packet is left: when it is busy after one client's packets, the
// packets that came meanwhile are read in the same frame, those of the clients already read too.
void ReadPackets(ServerState &s, const ServerState::FrameBusy &busy) {
    const int busyAfter =
        busy.inRead > 0.0 ? std::clamp(busy.afterSlot > 0 ? busy.afterSlot : (s.maxClients + 1) / 2, 1, s.maxClients)
                          : 0;
    for (int slot = 1; slot <= s.maxClients; ++slot) {
        ReadClient(s, slot);
        if (slot == busyAfter)
            SpendBusy(s, busy.inRead);
    }
    for (int slot = 1; slot <= busyAfter; ++slot)
        ReadClient(s, slot);
}

void RunFrame(ServerState &s) {
    ++s.frameNumber;
    if (s.options.frameStart)
        s.options.frameStart();
    // Host_FilterTime: the wall time since the last frame started moves the engine's real clock
    // on, and the frame's length is that, cut at 0.25 s (a busy server's clock falls behind).
    const double interval = NextFrameInterval(s);
    ++s.timedFrames;
    const double dt = std::min(interval, kLongestFrame);
    s.frameTime = dt;
    s.realTime += interval;
    s.wallTime = s.realTime;
    s.frameBusy = 0.0;
    const ServerState::FrameBusy busy = TakeBusy(s);
    // Host_Frame: the console's command buffer first.
    if (s.options.executeQueuedCommands)
        RunCommandBuffer(s);
    SpendBusy(s, busy.beforeRead);
    if (!s.serverActive) {
        s.lastFrameBusy = s.frameBusy;
        return;
    }
    // SV_Frame: the clock brake, the clients' packets, then SV_Physics with pfnStartFrame
    // (where the game library runs its bots through pfnRunPlayerMove).
    s.globals.frametime = static_cast<float>(dt);
    CheckCommandTimes(s);
    ReadPackets(s, busy);
    s.globals.time = static_cast<float>(s.serverTime);
    DispatchGameEvent(s, "StartFrame", &DLL_FUNCTIONS::pfnStartFrame);
    SpendBusy(s, busy.afterRead);
    s.serverTime += dt;
    s.globals.time = static_cast<float>(s.serverTime);
    SendClientMessages(s);
    // Changes made through pfnSetClientKeyValue reach the game at the end of a later frame.
    for (int slot = 1; slot <= s.maxClients; ++slot) {
        ClientSlot &client = s.clients[slot];
        if (client.connected && client.userInfoPending && client.userInfoFlaggedAtFrame < s.frameNumber) {
            client.userInfoPending = false;
            ExtractFromUserInfo(s, slot);
        }
    }
    // Host_Frame ends with Rehlds_Security_Frame.
    EngineLimitsFrame(s);
    s.lastFrameBusy = s.frameBusy;
}

} // namespace

double AverageFrameTime(const ServerState &s) {
    if (s.loadedFrameMs[1] > 0.0)
        return (std::floor(s.loadedFrameMs[0]) + std::floor(s.loadedFrameMs[1])) / 2000.0;
    if (s.options.frameTime > 0.0)
        return s.options.frameTime;
    // A real server sleeps in whole milliseconds until 1/sys_ticrate has passed: its frames
    // come out about 0.7 ms longer on average (10.7 ms at 100, 9.8 ms at 110).
    const double ticrate =
        s.sysTicrate != nullptr && s.sysTicrate->value > 0.0f ? static_cast<double>(s.sysTicrate->value) : 100.0;
    return 1.0 / ticrate + 0.0007;
}

double NextFrameTime(const ServerState &s) {
    if (s.options.frameTime > 0.0)
        return s.options.frameTime;
    // Each frame ends on a whole millisecond, one more or one less as the sleep happens to
    // fall: at 10.7 ms on average, 11 ms frames seven times in ten and 10 ms frames else, in an
    // order that wanders (a hash of the seed and the frame's number, the same on every run).
    const double average = AverageFrameTime(s) * 1000.0;
    const double whole = std::floor(average);
    const uint32_t h = Mix(static_cast<uint32_t>(s.timedFrames) * 2654435761u ^ s.options.frameSeed * 2246822519u);
    const bool longer = static_cast<double>(h % 1000u) < (average - whole) * 1000.0;
    return (whole + (longer ? 1.0 : 0.0)) / 1000.0;
}

bool ParseBusyPoint(const std::string &text, BusyPoint *point) {
    static const std::pair<const char *, BusyPoint> names[] = {
        {"before", BusyPoint::BeforeRead}, {"read", BusyPoint::InRead}, {"after", BusyPoint::AfterRead}};
    for (const auto &[name, value] : names)
        if (text == name) {
            *point = value;
            return true;
        }
    return false;
}

const char *BusyPointName(BusyPoint point) {
    switch (point) {
    case BusyPoint::BeforeRead:
        return "before";
    case BusyPoint::InRead:
        return "read";
    default:
        return "after";
    }
}

int ButtonsFor(const ClientSlot &client) {
    switch (client.style) {
    case MoveStyle::Duck:
        return IN_DUCK;
    case MoveStyle::HoldJump:
        return IN_JUMP;
    case MoveStyle::Jump:
        // The player presses jump as soon as the feet touch the ground, and lets go at once.
        return client.onground != -1 && (client.lastButtons & IN_JUMP) == 0 ? IN_JUMP : 0;
    default:
        return 0;
    }
}

CommandBatch NextCommandBatch(ServerState &, ClientSlot &client, double seconds) {
    const double frameMicroseconds = std::round(seconds * 1e6);
    client.owedMicroseconds += frameMicroseconds * client.speedFactor;
    CommandBatch batch;
    if (client.msec == kOneCommandPerFrame) {
        // One command with all the whole msec owed; a byte holds at most 255.
        batch.msec = static_cast<int>(std::floor((client.owedMicroseconds + 1e-6) / 1000.0));
        batch.msec = std::min(batch.msec, 255);
        if (batch.msec <= 0)
            return CommandBatch{};
        batch.count = 1;
        client.owedMicroseconds = std::min(client.owedMicroseconds - batch.msec * 1000.0, 255000.0);
        return batch;
    }
    const double commandMicroseconds = client.msec * 1000.0;
    batch.msec = client.msec;
    batch.count = static_cast<int>(std::floor((client.owedMicroseconds + 1e-6) / commandMicroseconds));
    if (batch.count <= 0)
        return CommandBatch{};
    if (batch.count > kMaxCommandsPerPacket) {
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
        const int half = msec / 2;
        RunCommandPart(s, slot, half, buttons, source, lerpMsec, true);
        if (client.inGame)
            RunCommandPart(s, slot, half, buttons, source, lerpMsec, true);
        return;
    }
    edict_t &entity = s.edicts[slot];
    playermove_t &pm = *s.move;

    // SV_RunCmd hands the command to pfnCmdStart first, then runs the movement code.
    usercmd_t command = {};
    command.msec = static_cast<uint8_t>(msec);
    command.lerp_msec = static_cast<int16_t>(lerpMsec);
    DispatchGameEvent(s, "CmdStart", &DLL_FUNCTIONS::pfnCmdStart, static_cast<const edict_t *>(&entity),
                      static_cast<const usercmd_t *>(&command), 0u);

    // The game sees the END of the command: the time base moves on before the movement code.
    client.timeBase += msec / 1000.0;
    client.commandTime += msec / 1000.0;
    if (s.options.skipMovement) {
        ++client.stats.run;
        client.stats.commandSeconds += msec / 1000.0;
        return;
    }
    s.globals.time = static_cast<float>(client.timeBase);
    pm.player_index = slot - 1;
    pm.server = 1;
    pm.multiplayer = 1;
    pm.time = static_cast<float>(client.timeBase * 1000.0);
    pm.frametime = static_cast<float>(msec) / 1000.0f;
    pm.flTimeStepSound = client.stepCountdown;
    pm.iStepLeft = client.stepLeft;
    pm.oldbuttons = client.lastButtons;
    pm.onground = client.onground;
    pm.waterlevel = client.waterlevel;
    pm.deadflag = entity.v.deadflag;
    pm.dead = entity.v.deadflag != DEAD_NO || !(entity.v.health > 0.0f);
    pm.PM_PlaySound = EnginePlaySoundEntry(); // stored before every movement call, as the engine does
    // The record's maxspeed (sv_maxspeed) and clientmaxspeed (the weapon's), and the body,
    // live at offsets our declaration of the record skips: the game reads them from here.
    s.moveSide = MoveSide{msec, buttons, client.style, &client, s.maxSpeed != nullptr ? s.maxSpeed->value : 320.0f};

    s.inPlayerMove = true;
    DispatchGameEvent(s, "PM_Move", &DLL_FUNCTIONS::pfnPM_Move, &pm, 1);
    s.inPlayerMove = false;
    s.moveSide.client = nullptr;

    client.stepCountdown = pm.flTimeStepSound;
    client.stepLeft = pm.iStepLeft;
    client.onground = pm.onground;
    client.waterlevel = pm.waterlevel;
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

void RunCommand(ServerState &s, int slot, int msec, int buttons, CommandSource source, int lerpMsec) {
    RunCommandPart(s, slot, msec, buttons, source, lerpMsec, false);
}

void EngineRunPlayerMove(edict_t *fakeClient, const float *, float, float, float, unsigned short buttons, unsigned char,
                         unsigned char msec) {
    ServerState &s = *Current();
    const int slot = SlotOfEdict(s, fakeClient);
    if (slot == 0 || !s.clients[slot].inGame) {
        HostError(s, "pfnRunPlayerMove for an edict that is not a client in the game");
        return;
    }
    // Every call runs at the end of the frame: several calls in one frame never reach back.
    s.clients[slot].timeBase = s.frameTime + s.serverTime - msec / 1000.0;
    RunCommand(s, slot, msec, buttons, CommandSource::Bot);
}

// ---- Time ----

void Server::Frames(int count) {
    for (int i = 0; i < count; ++i)
        RunFrame(*state_);
}

void Server::Wait(double seconds) {
    int frames = static_cast<int>(std::llround(seconds / sim::AverageFrameTime(*state_)));
    Frames(frames);
}

void Server::RunUntil(double serverTime) {
    ServerState &s = *state_;
    int guard = 0;
    while (s.serverActive && s.serverTime + 1e-9 < serverTime && guard++ < 100000000)
        RunFrame(s);
}

void Server::SetTime(double serverTime) {
    state_->serverTime = serverTime;
    state_->globals.time = static_cast<float>(serverTime);
}

double Server::Time() const { return state_->serverTime; }
double Server::RealTime() const { return state_->realTime; }
double Server::WallTime() const { return state_->wallTime; }

void Server::Busy(BusyPoint point, double seconds, int afterSlot) {
    ServerState::FrameBusy &busy = state_->pendingBusy;
    const double length = std::max(seconds, 0.0);
    if (point == BusyPoint::BeforeRead)
        busy.beforeRead += length;
    else if (point == BusyPoint::AfterRead)
        busy.afterRead += length;
    else {
        busy.inRead += length;
        busy.afterSlot = afterSlot;
    }
}

void Server::AddBusy(const ServerBusy &busy) {
    ServerState &s = *state_;
    ServerState::BusyRun run;
    run.busy = busy;
    run.random = static_cast<uint64_t>(s.options.frameSeed) * 0x9E3779B97F4A7C15ull + s.busyRuns.size() * 7919u + 1u;
    run.nextAt = s.wallTime + std::max(Draw(&run.random, busy.every), 0.001);
    s.busyRuns.push_back(run);
}

void Server::ClearBusy() {
    state_->busyRuns.clear();
    state_->pendingBusy = ServerState::FrameBusy{};
}

void Server::SetLoadedFrames(double minMs, double maxMs) {
    ServerState &s = *state_;
    s.loadedFrameMs[0] = std::max(std::min(minMs, maxMs), 1.0);
    s.loadedFrameMs[1] = maxMs > 0.0 ? std::max(maxMs, s.loadedFrameMs[0]) : 0.0;
}
double Server::FrameTime() const { return NextFrameTime(*state_); }
double Server::AverageFrameTime() const { return sim::AverageFrameTime(*state_); }

} // namespace sim
