// A ReHLDS engine module for Linux. The real one is built with GCC, so its API object is a GCC C++
// object, made here the same way: a class with a virtual destructor (two table slots under the
// GCC ABI) followed by the API's operations. Compile definitions: REHLDS_MAJOR, REHLDS_MINOR,
// REHLDS_BUILD_NUMBER, REHLDS_FUNCS_ENTRIES (the function table's length at that version) and
// REHLDS_MESSAGE_MANAGER (1: the operation GetMessageManager that 3.14 appended).
#include "engine_module.h"

#include <cstring>

namespace {

// A caller that passed the object another way than the GCC ABI does gets this instead of a version.
constexpr int kWrongCall = -100;

int GetBuildNumber() { return REHLDS_BUILD_NUMBER; }
int NotProvided() { return 0; }

// RehldsFuncs_t: entry 17 is GetBuildNumber; the others are never called by the plugin.
using FuncsEntry = int (*)();
struct FuncsTable {
    FuncsEntry entries[REHLDS_FUNCS_ENTRIES];
};
static_assert(REHLDS_FUNCS_ENTRIES > 18, "every API version has GetBuildNumber and GetRealTime");

constexpr FuncsTable MakeFuncsTable() {
    FuncsTable table{};
    for (FuncsEntry &entry : table.entries)
        entry = NotProvided;
    table.entries[17] = GetBuildNumber;
    return table;
}
constexpr FuncsTable rehldsFuncs = MakeFuncsTable();

// The shape of the engine's IRehldsApi, in its declared order.
class IRehldsApi {
  public:
    virtual ~IRehldsApi() = default;
    virtual int GetMajorVersion() = 0;
    virtual int GetMinorVersion() = 0;
    virtual const FuncsEntry *GetFuncs() = 0;
    virtual void *GetHookchains() = 0;
    virtual void *GetServerStatic() = 0;
    virtual void *GetServerData() = 0;
    virtual void *GetFlightRecorder() = 0;
#if REHLDS_MESSAGE_MANAGER
    virtual void *GetMessageManager() = 0;
#endif
};

class RehldsApi;
RehldsApi *TheApi();

class RehldsApi final : public IRehldsApi {
  public:
    int GetMajorVersion() override { return this == TheApi() ? REHLDS_MAJOR : kWrongCall; }
    int GetMinorVersion() override { return this == TheApi() ? REHLDS_MINOR : kWrongCall; }
    const FuncsEntry *GetFuncs() override { return this == TheApi() ? rehldsFuncs.entries : nullptr; }
    void *GetHookchains() override { return nullptr; }
    void *GetServerStatic() override { return nullptr; }
    void *GetServerData() override { return nullptr; }
    void *GetFlightRecorder() override { return nullptr; }
#if REHLDS_MESSAGE_MANAGER
    void *GetMessageManager() override { return nullptr; }
#endif
};

RehldsApi api;
RehldsApi *TheApi() { return &api; }

} // namespace

extern "C" ENGINE_EXPORT void EngineAlertMessage(int, const char *, ...) {}

extern "C" ENGINE_EXPORT void *CreateInterface(const char *name, int *returnCode) {
    const bool known = name != nullptr && strcmp(name, REHLDS_INTERFACE_NAME) == 0;
    if (returnCode != nullptr)
        *returnCode = known ? INTERFACE_OK : INTERFACE_FAILED;
    return known ? static_cast<IRehldsApi *>(&api) : nullptr;
}
