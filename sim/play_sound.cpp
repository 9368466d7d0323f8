// The engine's PM_PlaySound, the routine the plugin patches.
//
// It lives alone in this file and does observable work (it records its six arguments), so
// the compiler neither inlines, clones nor folds it: the game reaches it only through the
// pointer in the movement record, and the plugin may write a 5-byte jump over its start
// and take it out again around every call.
#include "sim/internal.h"

namespace sim {

extern "C" __attribute__((noinline, noclone, used)) void
SimEnginePlaySound(int channel, const char *sample, float volume, float attenuation, int flags, int pitch) {
    RecordEngineSound(channel, sample, volume, attenuation, flags, pitch);
}

} // namespace sim
