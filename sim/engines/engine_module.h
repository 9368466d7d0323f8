// What every fake engine module offers the simulated server: the export that the server hands
// to the plugin as the engine table's pfnAlertMessage (so the plugin can tell which module is
// the engine), and optionally the text of the engine's "sv_version".
#pragma once

#if defined(_WIN32)
#define ENGINE_EXPORT __declspec(dllexport)
#else
#define ENGINE_EXPORT __attribute__((visibility("default")))
#endif

#define ENGINE_STRINGIFY_(x) #x
#define ENGINE_STRINGIFY(x) ENGINE_STRINGIFY_(x)

// The interface name under which ReHLDS offers its API.
#define REHLDS_INTERFACE_NAME "VREHLDS_HLDS_API_VERSION001"
// The engine's interface factory reports success (0) or failure (1) through its out-parameter.
#define INTERFACE_OK 0
#define INTERFACE_FAILED 1
