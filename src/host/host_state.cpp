// The plugin record and what the host handed over.
#include "host/host_state.h"

plugin_info_t pluginInfo = {
    kMetaInterfaceVersion,         // ifvers
    "Pacewarden",                  // name
    PCW_VERSION,                   // version, from the project's version in CMakeLists.txt
    "2015-12-25",                  // date
    "The Pacewarden contributors", // author
    "https://pacewarden.invalid/", // url
    "PCW",                         // logtag
    PT_CHANGELEVEL,                // loadable
    PT_ANYTIME,                    // unloadable
};

enginefuncs_t engineFuncs;
globalvars_t *engineGlobals = nullptr;
mutil_funcs_t *metaUtil = nullptr;
meta_globals_t *metaGlobals = nullptr;

ServerIdentity serverIdentity;

int32_t EntityIndexOf(const edict_t *edict) {
    // Unsigned arithmetic: the world may still be null before the first map.
    const uint32_t distance = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(edict) -
                                                    reinterpret_cast<uintptr_t>(serverIdentity.worldEdict));
    return static_cast<int32_t>(distance) / kEdictSize;
}
