// Which engine hosts us (stock HLDS or ReHLDS) and its build number.
#pragma once

#include "host/abi.h"

enum ReHldsProbeResult : int32_t {
    ReHldsFound = 0,
    ReHldsMinorMismatch = 1,
    ReHldsMajorMismatch = 2,
    ReHldsAbsent = 3,
};

int32_t ProbeReHLDS();
bool LookUpBuildNumber();
const uint8_t *FindCodePattern(const uint8_t *start, uint32_t length);
const char *EngineKindName();

// Start-up step 6: false fails the start-up (after reporting it).
bool IdentifyBuildNumber();
// Start-up step 7: the console "Loaded" line.
void PrintLoadedLine();
