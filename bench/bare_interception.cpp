/*
 * Overwrites the start of a routine with a jump to one of two replacements, which put the compiled
 * bytes back, call the routine at its own address and write the jump again. Both replacements work
 * from the single static patch record, so EngageBareInterception fills it before the jump goes
 * live.
 */
#include "bench/bare_interception.h"

#include <cstring>

#include "bench/code_page.h"
#include "host/abi.h"

namespace bench {

namespace {

constexpr size_t kJumpLength = 5;

struct BarePatch {
    void *target;
    uint8_t original[kJumpLength];
    uint8_t jump[kJumpLength];
};

BarePatch patch;

SoundRoutine Target() { return reinterpret_cast<SoundRoutine>(patch.target); }

HOST_CALL void ReplaceWithFourChanges(int channel, const char *sample, float volume, float attenuation, int flags,
                                      int pitch) {
    CodeWrite(patch.target, patch.original, kJumpLength);
    Target()(channel, sample, volume, attenuation, flags, pitch);
    CodeWrite(patch.target, patch.jump, kJumpLength);
}

HOST_CALL void ReplaceWithTwoChanges(int channel, const char *sample, float volume, float attenuation, int flags,
                                     int pitch) {
    FlushCode(patch.target, kJumpLength);
    uint32_t old = 0;
    if (!MakeCodeWritable(patch.target, kJumpLength, &old))
        return;
    // The page stays writable and executable during the call, so the jump goes back without a
    // second protection change.
    memcpy(patch.target, patch.original, kJumpLength);
    Target()(channel, sample, volume, attenuation, flags, pitch);
    memcpy(patch.target, patch.jump, kJumpLength);
    FlushCode(patch.target, kJumpLength);
    RestoreProtection(patch.target, kJumpLength, old);
}

} // namespace

bool EngageBareInterception(SoundRoutine routine, const uint8_t (&original)[5], BareMethod method) {
    const SoundRoutine replacement = method == BareMethod::FourChanges ? ReplaceWithFourChanges : ReplaceWithTwoChanges;
    patch.target = reinterpret_cast<void *>(routine);
    memcpy(patch.original, original, kJumpLength);
    const uint32_t from = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(patch.target));
    const uint32_t to = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(replacement));
    // The jump counts from the end of its 5 bytes, and unsigned wrapping covers a backward one:
    // 0x2000 to 0x1000 gives 0xFFFFEFFB, or -4101.
    const uint32_t displacement = to - from - static_cast<uint32_t>(kJumpLength);
    patch.jump[0] = 0xE9;
    memcpy(patch.jump + 1, &displacement, sizeof(displacement));
    CodeWrite(patch.target, patch.jump, kJumpLength);
    // CodeWrite reports nothing, so reading the bytes back shows whether the write took.
    return memcmp(patch.target, patch.jump, kJumpLength) == 0;
}

} // namespace bench
