// The small game library of the simulated server: what Counter-Strike's own DLL_FUNCTIONS
// would do for the events the plugin hooks, and player movement with footsteps.
//
// Footsteps follow the game's movement code (PM_ReduceTimers, PM_UpdateStepSound,
// PM_PlayStepSound, PM_Jump, PM_CheckFalling): each command lowers the step countdown
// flTimeStepSound by its msec; when the countdown is at 0 and the player moves on the
// ground (or on a ladder) a new countdown is set - 300 running, 400 walking, 350 on a
// ladder, 600 wading, 100 more when ducking - and only then is the sound played.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sim/internal.h"

namespace sim {

namespace {

constexpr int kChannelBody = 4;                  // CHAN_BODY
constexpr float kAttenuationNorm = 0.8f;         // ATTN_NORM
constexpr int kPitchNorm = 100;                  // PITCH_NORM
constexpr float kJumpSpeed = 268.3281572999747f; // sqrt(2 * 800 * 45): a 45-unit jump
constexpr float kGravity = 800.0f;
constexpr float kFallPunchSpeed = 350.0f; // PLAYER_FALL_PUNCH_THRESHOLD: landings that make a sound
constexpr float kQuietSpeed = 220.0f;     // multiplayer steps at this speed or below are silent

enum class Surface { Concrete, Slosh, Wade, Ladder };

const char *const kConcreteSamples[4] = {"player/pl_step1.wav", "player/pl_step3.wav", "player/pl_step2.wav",
                                         "player/pl_step4.wav"};
const char *const kSloshSamples[4] = {"player/pl_slosh1.wav", "player/pl_slosh3.wav", "player/pl_slosh2.wav",
                                      "player/pl_slosh4.wav"};
const char *const kWadeSamples[4] = {"player/pl_wade1.wav", "player/pl_wade2.wav", "player/pl_wade3.wav",
                                     "player/pl_wade4.wav"};
const char *const kLadderSamples[4] = {"player/pl_ladder1.wav", "player/pl_ladder3.wav", "player/pl_ladder2.wav",
                                       "player/pl_ladder4.wav"};

float HorizontalSpeed(const Vector3 &v) { return std::sqrt(v.x * v.x + v.y * v.y); }
float Speed(const Vector3 &v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

float StyleSpeed(MoveStyle style) {
    switch (style) {
    case MoveStyle::Stand:
        return 0.0f;
    case MoveStyle::Walk:
        return 130.0f; // the walk key: 52 % of 250
    case MoveStyle::Duck:
        return 83.25f; // ducking: a third of 250
    case MoveStyle::Ladder:
        return 200.0f;
    case MoveStyle::Wade:
        return 200.0f; // water slows to 80 %
    case MoveStyle::Run:
    case MoveStyle::Jump:
    case MoveStyle::HoldJump:
    case MoveStyle::Air:
        return 250.0f;
    }
    return 0.0f;
}

void PlayStepSound(ServerState &s, playermove_t *pm, ClientSlot &client, Surface surface, float volume) {
    pm->iStepLeft = !pm->iStepLeft;
    client.stepLeft = pm->iStepLeft;
    int pick = static_cast<int>(client.stepCounter++ & 1u) + pm->iStepLeft * 2;
    if (s.options.quietSlowSteps && surface != Surface::Ladder && HorizontalSpeed(client.velocity) <= kQuietSpeed)
        return;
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

void UpdateStepSound(ServerState &s, playermove_t *pm, ClientSlot &client, bool ladder, bool ducking,
                     bool kneeInWater) {
    if (pm->flTimeStepSound > 0)
        return;
    float speed = Speed(client.velocity);
    float walkSpeed = ducking || ladder ? 60.0f : 120.0f;
    float runSpeed = ducking || ladder ? 80.0f : 210.0f;
    int duckAddition = ducking || ladder ? 100 : 0;
    if (!(ladder || pm->onground != -1) || !(speed > 0.0f) || !(speed >= walkSpeed || pm->flTimeStepSound == 0))
        return;
    bool walking = speed < runSpeed;
    Surface surface = Surface::Concrete;
    float volume = walking ? 0.2f : 0.5f;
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
        pm->flTimeStepSound = walking ? 400 : 300;
    } else {
        pm->flTimeStepSound = walking ? 400 : 300;
    }
    pm->flTimeStepSound += duckAddition;
    if (ducking)
        volume *= 0.35f;
    PlayStepSound(s, pm, client, surface, volume);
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

void GameClientPutInServer(edict_t *entity) {
    ServerState &s = *Current();
    int slot = SlotOfEdict(s, entity);
    GameEvent(s, "ClientPutInServer " + std::to_string(slot));
    if (slot == 0)
        return;
    ClientSlot &client = s.clients[slot];
    entity->pvPrivateData = &s.gamePlayers[slot];
    entity->v.classname = AllocPoolString(s, "player");
    entity->v.health = 100.0f;
    entity->v.deadflag = DEAD_NO;
    entity->v.flags |= FL_CLIENT;
    entity->v.origin = client.origin;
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

void GameStartFrame() { ++Current()->gameStartFrames; }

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
    UpdateStepSound(s, pm, client, ladder, ducking, kneeInWater);

    // PM_Jump: only when the key was not held in the previous command.
    if ((side.buttons & IN_JUMP) != 0) {
        if ((pm->oldbuttons & IN_JUMP) == 0 && pm->onground != -1 && !ladder) {
            pm->onground = -1;
            client.velocity.z = kJumpSpeed;
            client.groundZ = client.origin.z;
            PlayStepSound(s, pm, client, Surface::Concrete, 1.0f);
            pm->oldbuttons |= IN_JUMP;
        }
    } else {
        pm->oldbuttons &= ~IN_JUMP;
    }

    float speed = StyleSpeed(style);
    float yaw = client.yaw * 3.14159265358979f / 180.0f;
    if (ladder) {
        client.velocity = Vector3{0.0f, 0.0f, speed};
    } else {
        client.velocity.x = std::cos(yaw) * speed;
        client.velocity.y = std::sin(yaw) * speed;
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
                UpdateStepSound(s, pm, client, false, ducking, kneeInWater);
                PlayStepSound(s, pm, client, Surface::Concrete, 0.5f);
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
