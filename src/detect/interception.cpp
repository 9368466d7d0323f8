/*
 * Puts a jump at the start of the engine's PM_PlaySound so that its calls reach a replacement
 * first. For each sound the jump is taken out, the real routine called and the jump written back;
 * then the player may be examined. All of this works on unlocked globals, so sounds must come one
 * at a time. ArmSoundInterception has to run before a repeated InstallSoundPatch, which refuses
 * while savedMove is set.
 */
#include "detect/interception.h"

#include <cstring>

#include "config/settings.h"
#include "detect/checks.h"
#include "host/host_state.h"
#include "log/log.h"
#include "os/os.h"
#include "players/player_table.h"

// 0xE9 is the x86 near jump with a 32-bit relative displacement. The first null entry in targets
// ends the list.
CodePatch codePatch = {{0xE9, 0}, {}, "PM_PlaySound", 0, {}};
uint8_t frameArmed = 0;
playermove_t *savedMove = nullptr;
PlaySoundRoutine enginePlaySound = nullptr;

namespace {

bool restoreFailureReported = false; // once per installation

JumpInstruction JumpFrom(const void *target, PlaySoundRoutine replacement) {
    JumpInstruction jump = codePatch.jumpBytes;
    jump.opcode = 0xE9;
    jump.displacement = JumpDisplacement(target, reinterpret_cast<const void *>(replacement));
    return jump;
}

void PlayThroughEngine(int channel, const char *sample, float volume, float attenuation, int flags, int pitch) {
    // False means no target was ever recorded, so there is no routine to call.
    if (!RemoveSoundPatch())
        return;
    // RemoveSoundPatch returns true whether or not its writes worked, so the bytes in memory are
    // compared before the call.
    if (!RoutineIsRestored()) {
        // Calling the routine now would jump straight back into this function.
        if (!restoreFailureReported) {
            ConsolePrint("[PCW] Error Unhook \"%s\": the engine's routine cannot be restored, its sounds are "
                         "skipped",
                         codePatch.routineName);
            restoreFailureReported = true;
        }
        return;
    }
    enginePlaySound(channel, sample, volume, attenuation, flags, pitch);
    // Without this the next sound would go straight to the engine unseen.
    WriteCodeBytes(codePatch.targets[0], &codePatch.jumpBytes, kJumpLength);
}

void ExamineSound() {
    if (frameArmed != 1)
        return;
    // Used up before the other tests, so one arming covers one sound even if the check is off or
    // the player is dead.
    frameArmed = 0;
    if (settings.pcw_enable == 0 || savedMove == nullptr)
        return;
    PlayerRecord *record = RecordForPlayerIndex(savedMove->player_index);
    if (record == nullptr || record->vars == nullptr)
        return;
    if (record->vars->deadflag != 0)
        return;
    const float now = engineGlobals->time;
    // Displacement goes first; when it punishes, the same sound is not counted as a step.
    if (settings.pcw_new_enable != 0 && CheckDisplacement(record, now))
        return;
    CheckStepRate(savedMove, record, now);
}

} // namespace

// The processor counts from the end of the jump, hence the length taken off. With five bytes,
// 0x1000 to 0x2000 gives 0xFFB; a backward jump wraps in unsigned arithmetic to the right negative
// value.
int32_t JumpDisplacement(const void *from, const void *to) {
    const uint32_t source = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(from));
    const uint32_t destination = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(to));
    return static_cast<int32_t>(destination - source - static_cast<uint32_t>(kJumpLength));
}

bool WriteCodeBytes(void *address, const void *bytes, int32_t length) {
    const size_t size = static_cast<size_t>(length);
    os::FlushCode(address, size);
    uint32_t oldProtection = 0;
    // If the memory cannot be made writable, nothing is copied.
    if (!os::BeginCodeWrite(address, size, &oldProtection))
        return false;
    memcpy(address, bytes, size);
    return os::EndCodeWrite(address, size, oldProtection);
}

void ArmSoundInterception() { savedMove = nullptr; }

bool RoutineIsRestored() {
    for (int i = 0; i < kPatchTargets && codePatch.targets[i] != nullptr; ++i) {
        // Matching the saved bytes is not enough: if those are themselves the jump, calling the
        // routine would come back here. With no targets the answer is true.
        if (memcmp(codePatch.targets[i], codePatch.savedBytes[i], kJumpLength) != 0 ||
            memcmp(codePatch.savedBytes[i], &codePatch.jumpBytes, kJumpLength) == 0)
            return false;
    }
    return true;
}

bool TakeOutJumpLeftBehind() {
    void *target = codePatch.targets[0];
    if (target == nullptr || memcmp(target, &codePatch.jumpBytes, kJumpLength) != 0)
        return false;
    RemoveSoundPatch();
    return true;
}

// True means that the move was accepted, not that the jump is in place; a missing routine or a
// failed write only prints an error.
bool InstallSoundPatch(playermove_t *move, PlaySoundRoutine replacement) {
    if (savedMove != nullptr)
        return false;
    savedMove = move;
    void *target = reinterpret_cast<void *>(move->PM_PlaySound);
    if (target == nullptr) {
        ConsolePrint("Error Hook \"%s\"\n", codePatch.routineName);
    } else {
        const JumpInstruction jump = JumpFrom(target, replacement);
        // An activation without a deactivation before it finds our own jump still in
        // place: the bytes kept from its installation are the engine's, keep them.
        const bool holdsOurJump = memcmp(target, &jump, kJumpLength) == 0;
        // Target, routine, saved bytes and jump are all recorded before the code is changed, since
        // a sound arriving through the jump needs them.
        codePatch.targets[0] = target;
        enginePlaySound = move->PM_PlaySound;
        if (!holdsOurJump)
            memcpy(codePatch.savedBytes[0], target, kJumpLength);
        codePatch.jumpBytes = jump;
        codePatch.patchLength = kJumpLength;
        restoreFailureReported = false;
        os::ForgetCodeProtection(); // read afresh at every installation
        if (!WriteCodeBytes(target, &codePatch.jumpBytes, kJumpLength))
            ConsolePrint("Error Hook \"%s\"\n", codePatch.routineName);
    }
    return true;
}

// The targets stay recorded, so removal can be repeated and PlayThroughEngine can put the jump
// back.
bool RemoveSoundPatch() {
    if (codePatch.targets[0] == nullptr)
        return false;
    for (int i = 0; i < kPatchTargets && codePatch.targets[i] != nullptr; ++i)
        WriteCodeBytes(codePatch.targets[i], codePatch.savedBytes[i], codePatch.patchLength);
    return true;
}

// The sound is played before the examination, so a punishment does not swallow it.
void HandleInterceptedSound(int channel, const char *sample, float volume, float attenuation, int flags, int pitch) {
    PlayThroughEngine(channel, sample, volume, attenuation, flags, pitch);
    ExamineSound();
}
