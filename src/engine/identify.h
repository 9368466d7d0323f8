// Which engine hosts us (stock HLDS or ReHLDS) and its build number.
#pragma once

#include "host/abi.h"

enum ReHldsProbeResult : int32_t {
    ReHldsFound = 0,
    ReHldsMinorMismatch = 1,
    ReHldsMajorMismatch = 2,
    ReHldsAbsent = 3,
};

// Asked by the probe only when the engine reports ReHLDS API major version 3: may the plugin
// start on it?
using ReHldsApi3Query = bool (*)();
int32_t ProbeReHLDS(ReHldsApi3Query api3Accepted);
bool LookUpBuildNumber();
const uint8_t *FindCodePattern(const uint8_t *start, uint32_t length);

// Start-up step 6: false fails the start-up (after reporting it).
bool IdentifyBuildNumber();
// Start-up step 7: the console "Loaded" line.
void PrintLoadedLine();

// The size of the PE image that starts at `start`, read only within its first `readable` bytes;
// false when no PE signature is there.
bool ReadPeImageSize(const uint8_t *start, size_t readable, uint32_t *imageSize);
// The build number in an "sv_version" text ("<version>,<protocol>,<build>"): its last
// comma-separated field, when that is a positive decimal number.
bool ParseSvVersionBuild(const char *svVersion, int32_t *buildNumber);
