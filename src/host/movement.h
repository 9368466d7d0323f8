// The engine's player-movement record (playermove_t), as far as we read it.
// The engine owns the record and fills it before every movement call; one record
// serves every player. Offsets are asserted, not the size, which differs between SDK copies.
#pragma once

#include "host/abi.h"

// PM_PlaySound: cdecl, six 4-byte stack arguments on both targets.
using PlaySoundRoutine = void (*)(int channel, const char *sample, float volume, float attenuation, int flags,
                                  int pitch);

struct playermove_t {
    int player_index; // 0-based client number
    int server;
    int multiplayer;
    float time;
    float frametime;
    uint8_t skippedToStepSound[128];
    int flTimeStepSound; // milliseconds, an int despite its name
    int iStepLeft;
    uint8_t skippedToOldbuttons[44];
    int oldbuttons; // IN_* bits of the previous command
    uint8_t skippedToDead[4];
    int dead;
    int deadflag;
    uint8_t skippedToOnground[8];
    int onground; // -1 in the air, else the physent stood on
    int waterlevel;
    uint8_t skippedToPlaySound[324812];
    PlaySoundRoutine PM_PlaySound;
    uint8_t skippedToEnd[20];
};
static_assert(offsetof(playermove_t, player_index) == 0, "playermove_t layout");
static_assert(offsetof(playermove_t, time) == 12, "playermove_t layout");
static_assert(offsetof(playermove_t, flTimeStepSound) == 148, "playermove_t layout");
static_assert(offsetof(playermove_t, oldbuttons) == 200, "playermove_t layout");
static_assert(offsetof(playermove_t, deadflag) == 212, "playermove_t layout");
static_assert(offsetof(playermove_t, onground) == 224, "playermove_t layout");
static_assert(offsetof(playermove_t, waterlevel) == 228, "playermove_t layout");
static_assert(offsetof(playermove_t, PM_PlaySound) == 325044, "playermove_t layout");
static_assert(sizeof(playermove_t) == 325068, "the full record of the current SDK");

// One movement command of a client (usercmd_t, 52 bytes), as far as we read it.
struct usercmd_t {
    int16_t lerp_msec;
    uint8_t msec; // the command's duration in milliseconds
    uint8_t skippedToEnd[49];
};
static_assert(offsetof(usercmd_t, msec) == 2, "usercmd_t layout");
static_assert(sizeof(usercmd_t) == 52, "usercmd_t size");

constexpr int IN_ATTACK = 1;
constexpr int IN_JUMP = 2;
constexpr int IN_DUCK = 4;
