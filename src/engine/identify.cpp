// Engine identification: the ReHLDS probe, the build number lookup, and the start-up lines
// that report them.
#include "engine/identify.h"

#include "host/host_state.h"
#include "host/rehlds.h"
#include "log/log.h"
#include "os/os.h"

#include <cstring>

namespace {

ReHldsApiObject *rehldsApi = nullptr;
void **rehldsFuncs = nullptr;
const uint8_t *engineImageBase = nullptr; // null until located
uint32_t engineImageSize = 0;

constexpr uint32_t kPatternLength = 15;
constexpr uint8_t kPatternWildcard = 0x2A;
// The first bytes of the stock engine's build-number routine: push ebp; mov ebp,esp; sub esp,N;
// mov eax,[global]; push esi; xor esi,esi; test ... (0x2A stands for any byte).
constexpr uint8_t buildPattern[kPatternLength + 1] = {0x55, 0x8B, 0x2A, 0x83, 0x2A, 0x2A, 0xA1, 0x2A,
                                                      0x2A, 0x2A, 0x2A, 0x56, 0x33, 0x2A, 0x85, 0x00};

// PE layout: e_lfanew in the DOS header, SizeOfImage in the optional header.
constexpr size_t kSignatureOffsetField = 60;
constexpr size_t kSizeOfImageAfterSignature = 80;

// Linux engines that keep their build number routine visible export it under one of these.
constexpr const char *kBuildNumberExports[] = {"build_number", "_Z12build_numberv"};

using CreateInterfaceRoutine = void *(*)(const char *name, int *returnCode);

// Metamod hands over the engine's own pfnAlertMessage; only its address is used, to find the engine.
const void *EngineCodeAddress() { return reinterpret_cast<const void *>(engineFuncs.pfnAlertMessage); }

template <typename Operation> Operation ApiOperation(int slot) {
    return reinterpret_cast<Operation>(rehldsApi->operations[slot]);
}

// Silent when the memory holds no PE image: the stock lookup then simply fails.
void LocateEngineImage(const void *engineCode) {
    os::AllocationOrigin origin{};
    if (!os::QueryAllocationBase(engineCode, &origin)) {
        ConsolePrint("can't query %s module\n", "engine");
        return;
    }
    if (os::EngineImageFormat() == os::ImageFormat::Elf) {
        engineImageBase = origin.base; // found through its exports, never scanned
        return;
    }
    uint32_t imageSize = 0;
    if (ReadPeImageSize(origin.base, origin.readable, &imageSize)) {
        engineImageBase = origin.base;
        engineImageSize = imageSize;
    }
}

bool BuildNumberFromCodeScan(int32_t *buildNumber) {
    const uint8_t *routine = FindCodePattern(engineImageBase, engineImageSize);
    if (routine == nullptr)
        return false;
    *buildNumber = reinterpret_cast<BuildNumberRoutine>(reinterpret_cast<uintptr_t>(routine))();
    return true;
}

bool BuildNumberFromEngineModule(const void *engineCode, int32_t *buildNumber) {
    const os::ModuleHandle engine = os::OpenEngineModule(engineCode);
    for (const char *name : kBuildNumberExports) {
        void *routine = os::FindSymbol(engine, name);
        if (routine != nullptr) {
            *buildNumber = reinterpret_cast<BuildNumberRoutine>(routine)();
            return true;
        }
    }
    return ParseSvVersionBuild(engineFuncs.pfnCVarGetString("sv_version"), buildNumber);
}

} // namespace

int32_t ProbeReHLDS(ReHldsApi3Query api3Accepted) {
    const os::ModuleHandle engine = os::OpenEngineModule(EngineCodeAddress());
    if (engine == nullptr)
        return ReHldsAbsent;
    const auto createInterface = reinterpret_cast<CreateInterfaceRoutine>(os::FindSymbol(engine, "CreateInterface"));
    if (createInterface == nullptr)
        return ReHldsAbsent;
    int returnCode = 0;
    rehldsApi = static_cast<ReHldsApiObject *>(createInterface(kReHldsInterfaceName, &returnCode));
    if (rehldsApi == nullptr)
        return ReHldsAbsent;

    const int majorVersion = ApiOperation<ReHldsVersionOperation>(kReHldsSlots.majorVersion)(rehldsApi);
    const int minorVersion = ApiOperation<ReHldsVersionOperation>(kReHldsSlots.minorVersion)(rehldsApi);
    // Asked only here, so that on every other engine the start-up is what it always was.
    const bool majorAccepted =
        majorVersion == kReHldsMajorVersion || (majorVersion == kReHldsOptInMajorVersion && api3Accepted());
    if (!majorAccepted) {
        ConsolePrint("[%s] Warning: REHLDS Api major version mismatch; expected %d, real %d", pluginInfo.logtag,
                     kReHldsMajorVersion, majorVersion);
        return ReHldsMajorMismatch;
    }
    if (minorVersion < kReHldsMinorVersion) {
        ConsolePrint("[%s] Warning: REHLDS Api minor version mismatch; expected at least %d, real %d",
                     pluginInfo.logtag, kReHldsMinorVersion, minorVersion);
        return ReHldsMinorMismatch;
    }
    rehldsFuncs = ApiOperation<ReHldsFuncsOperation>(kReHldsSlots.functionTable)(rehldsApi);
    return ReHldsFound;
}

bool LookUpBuildNumber() {
    const void *engineCode = EngineCodeAddress();
    LocateEngineImage(engineCode);

    if (serverIdentity.isReHLDS) {
        const auto getBuildNumber = reinterpret_cast<BuildNumberRoutine>(rehldsFuncs[kReHldsGetBuildNumberEntry]);
        serverIdentity.buildNumber = getBuildNumber();
        return true;
    }
    if (engineImageBase == nullptr)
        return false;
    int32_t buildNumber = 0;
    const bool found = os::EngineImageFormat() == os::ImageFormat::Pe
                           ? BuildNumberFromCodeScan(&buildNumber)
                           : BuildNumberFromEngineModule(engineCode, &buildNumber);
    if (found)
        serverIdentity.buildNumber = buildNumber;
    return found;
}

const uint8_t *FindCodePattern(const uint8_t *start, uint32_t length) {
    // Counted by offset so that no address is formed outside the memory; the candidates are the
    // offsets 0 to length - 16.
    if (length <= kPatternLength)
        return nullptr;
    const uint32_t candidates = length - kPatternLength;
    for (uint32_t offset = 0; offset < candidates; ++offset) {
        const uint8_t *candidate = start + offset;
        uint32_t matched = 0;
        while (matched < kPatternLength &&
               (buildPattern[matched] == kPatternWildcard || buildPattern[matched] == candidate[matched]))
            ++matched;
        if (matched == kPatternLength)
            return candidate;
    }
    return nullptr;
}

bool ReadPeImageSize(const uint8_t *start, size_t readable, uint32_t *imageSize) {
    if (readable < kSignatureOffsetField + sizeof(uint32_t))
        return false;
    uint32_t signatureOffset = 0;
    memcpy(&signatureOffset, start + kSignatureOffsetField, sizeof(signatureOffset));
    // Memory that is no image holds anything at offset 60: read only what the region holds.
    if (signatureOffset > readable || readable - signatureOffset < kSizeOfImageAfterSignature + sizeof(uint32_t))
        return false;
    if (memcmp(start + signatureOffset, "PE\0\0", 4) != 0)
        return false;
    memcpy(imageSize, start + signatureOffset + kSizeOfImageAfterSignature, sizeof(*imageSize));
    return true;
}

bool ParseSvVersionBuild(const char *svVersion, int32_t *buildNumber) {
    if (svVersion == nullptr)
        return false;
    const char *lastComma = strrchr(svVersion, ',');
    const char *field = lastComma != nullptr ? lastComma + 1 : svVersion;
    if (*field == '\0')
        return false;
    int64_t value = 0;
    for (const char *digit = field; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9')
            return false;
        value = value * 10 + (*digit - '0');
        if (value > INT32_MAX)
            return false;
    }
    if (value == 0)
        return false;
    *buildNumber = static_cast<int32_t>(value);
    return true;
}

bool IdentifyBuildNumber() {
    if (LookUpBuildNumber())
        return true;
    ConsolePrint("[%s] Error: %s version \"undefined\"", pluginInfo.logtag, EngineKindName());
    const char *svVersion = engineFuncs.pfnCVarGetString("sv_version");
    LogWrite(1, false, "Error: Build [%s] version \"undefined\" (sv_version \"%s\")", EngineKindName(),
             svVersion != nullptr ? svVersion : "");
    return false;
}

void PrintLoadedLine() {
    ConsolePrint("[%s] Loaded: Version %s Build %s version defined %s \"%d\".", pluginInfo.logtag, pluginInfo.version,
                 EngineKindName(), os::PlatformName(), serverIdentity.buildNumber);
}
