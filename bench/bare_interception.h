// The least code that intercepts the engine's routine the way the plugin does (a 5-byte jump at
// its start; on every call: the jump taken out, the routine called, the jump put back). Put on
// the very routine the plugin patches, for one run at a time, it shows what the method costs
// before any code of the plugin runs.
#pragma once

#include <cstdint>

namespace bench {

using SoundRoutine = void (*)(int channel, const char *sample, float volume, float attenuation, int flags, int pitch);

enum class BareMethod {
    FourChanges, // two full code writes a call, as the plugin makes them
    TwoChanges,  // one protection pair around the whole call: not what the plugin does
};

// Writes the bench's own jump over the first 5 bytes of `routine`, whose bytes as compiled are
// `original`; the caller puts back whatever was there before. False when the write failed.
bool EngageBareInterception(SoundRoutine routine, const uint8_t (&original)[5], BareMethod method);

} // namespace bench
