// The jump patch on the engine's PM_PlaySound and the examination of the first
// sound after each server frame start.
#pragma once

#include "host/gamedll.h"
#include "host/movement.h"

constexpr int kPatchTargets = 20;
constexpr int kJumpLength = 5;

#pragma pack(push, 1)
struct JumpInstruction {
    uint8_t opcode; // 0xE9, near relative jump
    int32_t displacement;
};
#pragma pack(pop)
static_assert(sizeof(JumpInstruction) == kJumpLength, "the jump patch is five bytes");

struct CodePatch {
    JumpInstruction jumpBytes;
    void *targets[kPatchTargets]; // filled from the first; ends at the first null
    const char *routineName;
    int32_t patchLength;
    uint8_t savedBytes[kPatchTargets][kJumpLength];
};
static_assert(sizeof(CodePatch::savedBytes[0]) == kJumpLength, "saved slots lie five bytes apart");
extern CodePatch codePatch;
extern uint8_t frameArmed;
extern playermove_t *savedMove;
extern PlaySoundRoutine enginePlaySound;

// At every server activation: the next movement call installs the jump afresh.
void ArmSoundInterception();
// The first movement call after arming: keeps the movement record and puts a jump to
// `replacement` on the engine's routine. True when this call was that first one, so the
// caller stops asking (false: the record of this map is kept already).
bool InstallSoundPatch(playermove_t *move, PlaySoundRoutine replacement);
// The body of the replacement: plays the sound through the engine's routine, then examines
// the first sound after a frame start.
void HandleInterceptedSound(int channel, const char *sample, float volume, float attenuation, int flags, int pitch);
bool RemoveSoundPatch();
// True when every routine written holds its own saved bytes (none written: true), so calling
// it does not lead into this library.
bool RoutineIsRestored();
// For the library's own unload: takes the jump out when it is still in the routine, and
// writes nothing otherwise. True when it found the jump there.
bool TakeOutJumpLeftBehind();
bool WriteCodeBytes(void *address, const void *bytes, int32_t length);
// The displacement of a near jump at `from` that lands on `to` (to - from - 5, modulo 2^32).
int32_t JumpDisplacement(const void *from, const void *to);
