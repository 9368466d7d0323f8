/* A ReHLDS engine module for Windows. The real one is built with MSVC, so its API object is an
 * MSVC C++ object: a pointer to a table of operations whose slot 0 is the (scalar deleting)
 * destructor and slots 1, 2, 3 are GetMajorVersion, GetMinorVersion and GetFuncs, all thiscall
 * (object in ECX). MinGW's C++ would lay the table out differently, so it is built by hand here.
 * Compile definitions: REHLDS_MAJOR, REHLDS_MINOR, REHLDS_BUILD_NUMBER, REHLDS_FUNCS_ENTRIES (the
 * function table's length at that version) and REHLDS_MESSAGE_MANAGER (1: the operation
 * GetMessageManager that 3.14 appended). */
#include "engine_module.h"

#include <string.h>

#define THISCALL __attribute__((thiscall))

/* A caller that passed the object another way than thiscall gets this instead of a version. */
#define WRONG_CALL (-100)

struct RehldsApi {
    void *const *operations;
};

static struct RehldsApi api;

static int GetBuildNumber(void) { return REHLDS_BUILD_NUMBER; }
static int NotProvided(void) { return 0; }

/* RehldsFuncs_t: entry 17 is GetBuildNumber; the others are never called by the plugin. */
_Static_assert(REHLDS_FUNCS_ENTRIES > 18, "every API version has GetBuildNumber and GetRealTime");
static void *rehldsFuncs[REHLDS_FUNCS_ENTRIES] = {
    [0 ... 16] = (void *)NotProvided,
    [17] = (void *)GetBuildNumber,
    [18 ... REHLDS_FUNCS_ENTRIES - 1] = (void *)NotProvided,
};

static void *THISCALL ApiDestroy(struct RehldsApi *self, unsigned flags) {
    (void)flags;
    return self;
}
static int THISCALL ApiMajorVersion(struct RehldsApi *self) { return self == &api ? REHLDS_MAJOR : WRONG_CALL; }
static int THISCALL ApiMinorVersion(struct RehldsApi *self) { return self == &api ? REHLDS_MINOR : WRONG_CALL; }
static void **THISCALL ApiFuncs(struct RehldsApi *self) { return self == &api ? rehldsFuncs : NULL; }
/* GetHookchains, GetServerStatic, GetServerData, GetFlightRecorder, GetMessageManager */
static void *THISCALL ApiNothing(struct RehldsApi *self) {
    (void)self;
    return NULL;
}

static void *const apiOperations[] = {
    (void *)ApiDestroy, (void *)ApiMajorVersion, (void *)ApiMinorVersion, (void *)ApiFuncs,
    (void *)ApiNothing, (void *)ApiNothing,      (void *)ApiNothing,      (void *)ApiNothing,
#if REHLDS_MESSAGE_MANAGER
    (void *)ApiNothing,
#endif
};

static struct RehldsApi api = {apiOperations};

ENGINE_EXPORT void EngineAlertMessage(int type, const char *format, ...) {
    (void)type;
    (void)format;
}

ENGINE_EXPORT void *CreateInterface(const char *name, int *returnCode) {
    const int known = name != NULL && strcmp(name, REHLDS_INTERFACE_NAME) == 0;
    if (returnCode != NULL)
        *returnCode = known ? INTERFACE_OK : INTERFACE_FAILED;
    return known ? &api : NULL;
}
