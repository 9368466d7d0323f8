// The small game library of the simulated server: what Counter-Strike's own DLL_FUNCTIONS
// would do for the events the plugin hooks, player movement with footsteps, and its bots.
//
// Movement follows Counter-Strike's movement code (PM_PlayerMove and what it calls):
//   - the top speed is the lower of sv_maxspeed and the player's maxspeed, which the weapon
//     carried sets (PM_CheckParameters); the walk key asks for 52 % of it, ducking a third;
//   - each command lowers the step countdown flTimeStepSound by its msec (PM_ReduceTimers);
//   - footsteps (PM_UpdateStepSound) come before the command's jump and move, from the
//     velocity the previous command left: with the countdown at 0, a speed of 150 units/s
//     or less only re-arms a 400 ms countdown and plays nothing (walking and ducking are
//     silent); faster on the ground or a ladder the new countdown is set first - 300 on
//     every surface and in shallow water, 600 wading, 350 on a ladder, 100 more when
//     ducking or on a ladder - and then the sound plays;
//   - on the ground, friction (sv_friction 4, sv_stopspeed 75) and then acceleration
//     (sv_accelerate 5) towards the wanted speed, the values the game forces; in the air
//     only the air acceleration, capped at 30 units/s (PM_Friction, PM_Accelerate,
//     PM_AirAccelerate).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sim/server/internal.h"

namespace sim {

namespace {

constexpr int kChannelBody = 4;                  // CHAN_BODY
constexpr float kAttenuationNorm = 0.8f;         // ATTN_NORM
constexpr int kPitchNorm = 100;                  // PITCH_NORM
constexpr float kJumpSpeed = 268.3281572999747f; // sqrt(2 * 800 * 45): a 45-unit jump
constexpr float kGravity = 800.0f;
constexpr float kFallPunchSpeed = 350.0f; // PLAYER_FALL_PUNCH_THRESHOLD: landings that make a sound
constexpr float kSilentSpeed = 150.0f;    // steps at this speed or below make no sound
constexpr float kAccelerate = 5.0f;       // sv_accelerate, forced by the game
constexpr float kAirAccelerate = 10.0f;   // sv_airaccelerate
constexpr float kAirWishCap = 30.0f;      // the air acceleration's cap on the wanted speed
constexpr float kFriction = 4.0f;         // sv_friction, forced by the game
constexpr float kStopSpeed = 75.0f;       // sv_stopspeed, forced by the game
constexpr float kClimbSpeed = 200.0f;     // MAX_CLIMB_SPEED
constexpr float kWalkFraction = 0.52f;    // cl_movespeedkey
constexpr float kDuckFraction = 0.333f;   // PLAYER_DUCKING_MULTIPLIER
constexpr float kWadeFraction = 0.8f;     // the sim's wading pace (water at the knees)

enum class Surface { Concrete, Slosh, Wade, Ladder };

const char *const kConcreteSamples[4] = {"player/pl_step1.wav", "player/pl_step3.wav", "player/pl_step2.wav",
                                         "player/pl_step4.wav"};
const char *const kSloshSamples[4] = {"player/pl_slosh1.wav", "player/pl_slosh3.wav", "player/pl_slosh2.wav",
                                      "player/pl_slosh4.wav"};
const char *const kWadeSamples[4] = {"player/pl_wade1.wav", "player/pl_wade2.wav", "player/pl_wade3.wav",
                                     "player/pl_wade4.wav"};
const char *const kLadderSamples[4] = {"player/pl_ladder1.wav", "player/pl_ladder3.wav", "player/pl_ladder2.wav",
                                       "player/pl_ladder4.wav"};

float Speed(const Vector3 &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The speed the player's keys ask for, before the top speed limits it.
float WishSpeed(MoveStyle style, float topSpeed) {
    switch (style) {
    case MoveStyle::Stand:
        return 0.0f;
    case MoveStyle::Walk:
        return topSpeed * kWalkFraction;
    case MoveStyle::Duck:
        return topSpeed * kDuckFraction;
    case MoveStyle::Ladder:
        return kClimbSpeed;
    case MoveStyle::Wade:
        return topSpeed * kWadeFraction;
    case MoveStyle::Run:
    case MoveStyle::Jump:
    case MoveStyle::HoldJump:
    case MoveStyle::Air:
        return topSpeed;
    }
    return 0.0f;
}

void PlayStepSound(playermove_t *pm, ClientSlot &client, Surface surface, float volume) {
    pm->iStepLeft = !pm->iStepLeft;
    client.stepLeft = pm->iStepLeft;
    int pick = static_cast<int>(client.stepCounter++ & 1u) + pm->iStepLeft * 2;
    const char *const *samples = kConcreteSamples;
    if (surface == Surface::Slosh)
        samples = kSloshSamples;
    else if (surface == Surface::Wade)
        samples = kWadeSamples;
    else if (surface == Surface::Ladder)
        samples = kLadderSamples;
    // The game reaches the engine's routine only through the record, as the real code does.
    pm->PM_PlaySound(kChannelBody, samples[pick], volume, kAttenuationNorm, 0, kPitchNorm);
}

void UpdateStepSound(playermove_t *pm, ClientSlot &client, bool ladder, bool ducking, bool kneeInWater) {
    if (pm->flTimeStepSound > 0)
        return;
    if (Speed(client.velocity) <= kSilentSpeed) {
        pm->flTimeStepSound = 400;
        return;
    }
    if (!ladder && pm->onground == -1)
        return;
    Surface surface = Surface::Concrete;
    float volume = 0.5f;
    if (ladder) {
        surface = Surface::Ladder;
        volume = 0.35f;
        pm->flTimeStepSound = 350;
    } else if (kneeInWater) {
        surface = Surface::Wade;
        volume = 0.65f;
        pm->flTimeStepSound = 600;
    } else if (pm->waterlevel >= 1) {
        surface = Surface::Slosh;
        pm->flTimeStepSound = 300;
    } else {
        pm->flTimeStepSound = 300;
    }
    if (ducking || ladder) {
        pm->flTimeStepSound += 100;
        if (ducking)
            volume *= 0.35f;
    }
    PlayStepSound(pm, client, surface, volume);
}

// PM_Friction on the ground: the speed bleeds off, at least as if it were sv_stopspeed.
void ApplyFriction(Vector3 *velocity, float seconds) {
    const float speed = Speed(*velocity);
    if (speed < 0.1f)
        return;
    const float control = speed < kStopSpeed ? kStopSpeed : speed;
    const float newSpeed = std::max(speed - kFriction * control * seconds, 0.0f) / speed;
    velocity->x *= newSpeed;
    velocity->y *= newSpeed;
    velocity->z *= newSpeed;
}

// PM_Accelerate / PM_AirAccelerate: towards the wanted speed along the wanted direction.
void Accelerate(Vector3 *velocity, float dirX, float dirY, float wishSpeed, float accelerate, float cap,
                float seconds) {
    const float current = velocity->x * dirX + velocity->y * dirY;
    const float add = std::min(wishSpeed, cap) - current;
    if (add <= 0.0f)
        return;
    const float gain = std::min(accelerate * seconds * wishSpeed, add);
    velocity->x += gain * dirX;
    velocity->y += gain * dirY;
}

// ---- DLL_FUNCTIONS of the game ----

int GameSpawn(edict_t *entity) {
    ServerState &s = *Current();
    const char *name = entity != nullptr ? s.globals.pStringBase + entity->v.classname : "(null)";
    GameEvent(s, std::string("Spawn ") + name);
    return 0;
}

int GameClientConnect(edict_t *entity, const char *name, const char *address, char *rejectReason) {
    ServerState &s = *Current();
    int slot = SlotOfEdict(s, entity);
    GameEvent(s, "ClientConnect " + std::to_string(slot) + " " + (name != nullptr ? name : "") + " " +
                     (address != nullptr ? address : ""));
    if (!s.rejectReason.empty()) {
        if (rejectReason != nullptr)
            std::snprintf(rejectReason, 128, "%s", s.rejectReason.c_str());
        return 0;
    }
    return 1;
}

void GameClientDisconnect(edict_t *entity) {
    ServerState &s = *Current();
    int slot = SlotOfEdict(s, entity);
    GameEvent(s, "ClientDisconnect " + std::to_string(slot));
    if (entity != nullptr)
        entity->pvPrivateData = nullptr;
}

// CBasePlayer::Spawn: a body again, alive with full health.
void SpawnPlayer(ServerState &s, int slot) {
    ClientSlot &client = s.clients[slot];
    edict_t *entity = &s.edicts[slot];
    entity->v.health = 100.0f;
    entity->v.deadflag = DEAD_NO;
    // It keeps only FL_PROXY of the flags; the game's own bots mark themselves again.
    entity->v.flags = (entity->v.flags & FL_PROXY) | FL_CLIENT;
    if (client.kind == ClientKind::Fake && client.gameBot)
        entity->v.flags |= FL_FAKECLIENT;
    entity->v.origin = client.origin;
}

void GameClientPutInServer(edict_t *entity) {
    ServerState &s = *Current();
    int slot = SlotOfEdict(s, entity);
    GameEvent(s, "ClientPutInServer " + std::to_string(slot));
    if (slot == 0)
        return;
    entity->pvPrivateData = &s.gamePlayers[slot];
    entity->v.classname = AllocPoolString(s, "player");
    SpawnPlayer(s, slot);
}

// What Counter-Strike does with a user-info change: a player already in the game who asks
// for another name gets it with every '%' turned into a blank, written back through the
// engine (which ignores an unchanged value).
void GameClientUserInfoChanged(edict_t *entity, char *infoBuffer) {
    ServerState &s = *Current();
    int slot = SlotOfEdict(s, entity);
    char requested[kNameSize];
    InfoValueForKey(infoBuffer, "name", requested, sizeof(requested));
    GameEvent(s, "ClientUserInfoChanged " + std::to_string(slot) + " name=" + requested);
    if (entity == nullptr || entity->pvPrivateData == nullptr)
        return;
    const char *current = s.globals.pStringBase + entity->v.netname;
    if (current[0] == '\0' || std::strcmp(current, requested) == 0)
        return;
    for (char *c = requested; *c != '\0'; ++c)
        if (*c == '%')
            *c = ' ';
    s.engineTable.pfnSetClientKeyValue(slot, infoBuffer, "name", requested);
    GameEvent(s, "NameChange " + std::to_string(slot) + " " + current + " -> " + requested);
}

void GameServerActivate(edict_t *, int edictCount, int clientMax) {
    GameEvent(*Current(), "ServerActivate " + std::to_string(edictCount) + " " + std::to_string(clientMax));
}

void GameServerDeactivate() { GameEvent(*Current(), "ServerDeactivate"); }

// The game's bots: each fake client in the game sends this frame's commands through the
// engine's pfnRunPlayerMove, as Counter-Strike's bot manager does from StartFrame.
void RunFakeClients(ServerState &s) {
    auto runPlayerMove = reinterpret_cast<RunPlayerMoveFunction>(s.engineTable.pfnRunPlayerMove);
    for (int slot = 1; slot <= s.maxClients; ++slot) {
        ClientSlot &client = s.clients[slot];
        if (!client.inGame || client.kind != ClientKind::Fake)
            continue;
        if (!s.options.clientsSendCommands && client.style == MoveStyle::Stand && client.speedFactor == 1.0)
            continue;
        const CommandBatch batch = NextCommandBatch(s, client, s.frameTime);
        const float angles[3] = {0.0f, client.yaw, 0.0f};
        for (int i = 0; i < batch.count && client.inGame; ++i)
            runPlayerMove(&s.edicts[slot], angles, 400.0f, 0.0f, 0.0f, static_cast<unsigned short>(ButtonsFor(client)),
                          0, static_cast<unsigned char>(batch.msec));
    }
}

// CHalfLifeMultiplay::RestartRound: every player on a team (an HLTV proxy is on none) gets a
// body again at a spawn point (CBasePlayer::RoundRespawn, respawn, Spawn), dead or alive.
void RestartRound(ServerState &s) {
    GameEvent(s, "RestartRound");
    for (int slot = 1; slot <= s.maxClients; ++slot) {
        ClientSlot &client = s.clients[slot];
        if (!client.inGame || client.proxy)
            continue;
        client.origin = SpawnPoint(slot);
        client.groundZ = client.origin.z;
        client.velocity = Vector3{};
        client.fallVelocity = 0.0f;
        client.onground = 0;
        SpawnPlayer(s, slot);
        s.edicts[slot].v.velocity = client.velocity;
    }
}

// CHalfLifeMultiplay::Think, from the game's StartFrame: sv_restartround or sv_restart N asks for
// a restart in N seconds (at most 60) and is set back to 0; the restart comes at the first frame
// whose time has reached it.
void CheckRoundRestart(ServerState &s) {
    int delay = s.restartRoundCvar != nullptr ? static_cast<int>(s.restartRoundCvar->value) : 0;
    if (delay == 0 && s.restartCvar != nullptr)
        delay = static_cast<int>(s.restartCvar->value);
    if (delay > 0) {
        s.restartRoundAt = s.serverTime + std::min(delay, 60);
        SetCvarString(s, s.restartRoundCvar, "0");
        SetCvarString(s, s.restartCvar, "0");
    }
    if (s.restartRoundAt > 0.0 && s.restartRoundAt <= s.serverTime) {
        s.restartRoundAt = 0.0;
        RestartRound(s);
    }
}

void GameStartFrame() {
    ServerState &s = *Current();
    ++s.gameStartFrames;
    CheckRoundRestart(s);
    RunFakeClients(s);
}

// The movement code, run for one command of one player (PM_Move).
void GamePlayerMove(playermove_t *pm, int) {
    ServerState &s = *Current();
    ++s.gameMoves;
    MoveSide &side = s.moveSide;
    if (side.client == nullptr || pm == nullptr)
        return;
    ClientSlot &client = *side.client;
    MoveStyle style = side.style;
    int msec = side.msec;
    float seconds = static_cast<float>(msec) / 1000.0f;

    // PM_CheckParameters: the top speed.
    float topSpeed = side.serverMaxSpeed;
    if (client.maxSpeed != 0.0f)
        topSpeed = std::min(client.maxSpeed, topSpeed);

    // PM_ReduceTimers.
    if (pm->flTimeStepSound > 0) {
        pm->flTimeStepSound -= msec;
        if (pm->flTimeStepSound < 0)
            pm->flTimeStepSound = 0;
    }
    bool ladder = style == MoveStyle::Ladder;
    bool ducking = (side.buttons & IN_DUCK) != 0;
    bool kneeInWater = style == MoveStyle::Wade;
    pm->waterlevel = kneeInWater ? 1 : 0;
    if (ladder)
        pm->onground = -1;

    // The step sound comes before this command's jump and move, from the speed and
    // ground state the previous command left.
    UpdateStepSound(pm, client, ladder, ducking, kneeInWater);

    // PM_Jump: only when the key was not held in the previous command.
    if ((side.buttons & IN_JUMP) != 0) {
        if ((pm->oldbuttons & IN_JUMP) == 0 && pm->onground != -1 && !ladder) {
            pm->onground = -1;
            client.velocity.z = kJumpSpeed;
            client.groundZ = client.origin.z;
            PlayStepSound(pm, client, Surface::Concrete, 1.0f);
            pm->oldbuttons |= IN_JUMP;
        }
    } else {
        pm->oldbuttons &= ~IN_JUMP;
    }

    // A dead player is still moved when told to (tests use it; the game would not).
    const float wishSpeed = std::min(WishSpeed(style, topSpeed), ladder ? kClimbSpeed : topSpeed);
    const float yaw = client.yaw * 3.14159265358979f / 180.0f;
    const float dirX = std::cos(yaw), dirY = std::sin(yaw);
    if (ladder) {
        client.velocity = Vector3{0.0f, 0.0f, wishSpeed};
    } else if (style == MoveStyle::Air) {
        // Airborne the whole time (a test style): it keeps its speed, no ground below.
        client.velocity.x = dirX * wishSpeed;
        client.velocity.y = dirY * wishSpeed;
    } else if (pm->onground != -1) {
        client.velocity.z = 0.0f;
        ApplyFriction(&client.velocity, seconds);
        Accelerate(&client.velocity, dirX, dirY, wishSpeed, kAccelerate, wishSpeed, seconds);
    } else {
        Accelerate(&client.velocity, dirX, dirY, wishSpeed, kAirAccelerate, kAirWishCap, seconds);
    }

    if (style == MoveStyle::Air) {
        if (pm->onground != -1)
            client.groundZ = client.origin.z;
        pm->onground = -1;
        client.velocity.z = 0.0f;
    } else if (!ladder && pm->onground == -1) {
        client.velocity.z -= kGravity * seconds;
        client.origin.z += client.velocity.z * seconds;
        if (client.origin.z <= client.groundZ) {
            // PM_CheckFalling: landed.
            client.origin.z = client.groundZ;
            client.fallVelocity = -client.velocity.z;
            client.velocity.z = 0.0f;
            pm->onground = 0;
            if (client.fallVelocity >= kFallPunchSpeed) {
                pm->flTimeStepSound = 0;
                UpdateStepSound(pm, client, false, ducking, kneeInWater);
                PlayStepSound(pm, client, Surface::Concrete, 0.5f);
            }
        }
    } else if (!ladder) {
        pm->onground = 0;
        client.velocity.z = 0.0f;
    }
    client.origin.x += client.velocity.x * seconds;
    client.origin.y += client.velocity.y * seconds;
    if (ladder)
        client.origin.z += client.velocity.z * seconds;
}

} // namespace

void GameEvent(ServerState &s, const std::string &text) { s.gameEvents.push_back(text); }

void BuildGameTable(ServerState &s) {
    DLL_FUNCTIONS &t = s.gameTable;
    t.pfnSpawn = &GameSpawn;
    t.pfnClientConnect = &GameClientConnect;
    t.pfnClientDisconnect = &GameClientDisconnect;
    t.pfnClientPutInServer = &GameClientPutInServer;
    t.pfnClientUserInfoChanged = &GameClientUserInfoChanged;
    t.pfnServerActivate = &GameServerActivate;
    t.pfnServerDeactivate = &GameServerDeactivate;
    t.pfnStartFrame = &GameStartFrame;
    t.pfnPM_Move = &GamePlayerMove;
}

} // namespace sim
