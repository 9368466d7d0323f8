// Start-up (Meta_Attach) and shutdown (Meta_Detach, failed start-up), in their fixed order.
#include "config/commands.h"
#include "config/config_file.h"
#include "config/settings.h"
#include "detect/clock.h"
#include "detect/clock_trace.h"
#include "detect/interception.h"
#include "detect/status.h"
#include "engine/identify.h"
#include "log/log.h"
#include "players/player_table.h"
#include "plugin/plugin.h"

#include <cstdio>

namespace {

constexpr size_t kPathSize = 256; // 255 characters and a terminator

// config.ini in the plugin's folder. A path that does not fit is not cut (a cut one could name
// another file): it is left empty and fails to open.
void MakeConfigPath(const char *pluginDirectory, char (&configPath)[kPathSize]) {
    const int written = snprintf(configPath, sizeof(configPath), "%sconfig.ini", pluginDirectory);
    if (written < 0 || static_cast<size_t>(written) >= sizeof(configPath))
        configPath[0] = '\0';
}

// Asked by the probe on a ReHLDS API of major version 3, before anything else of the start-up
// (nothing is registered, no folder or log is known yet): the "[Engine]" section alone, read
// without a word. No folder, no file, or one that cannot be read whole: not accepted. The full
// read of step 9 reads the section again, from the same file, for the summary.
bool ReHldsApi3Accepted() {
    char pluginDirectory[kPathSize];
    char configPath[kPathSize] = "";
    if (FindPluginDirectory(pluginDirectory, sizeof(pluginDirectory)))
        MakeConfigPath(pluginDirectory, configPath);
    return ReadEngineSettings(configPath) && engineSettings.engine_rehlds_api3 == 1;
}

// Steps 8 to 11: the plugin's folder, its log and its configuration.
bool SetUpOperatorFiles() {
    char pluginDirectory[kPathSize];
    if (!FindPluginDirectory(pluginDirectory, sizeof(pluginDirectory))) {
        ReportStartupFailure("Error: can't find the path to a running metamod-plugin.");
        return false;
    }
    SetUpLogDirectory(pluginDirectory);

    char configPath[kPathSize];
    MakeConfigPath(pluginDirectory, configPath);
    ReadConfigFile(configPath);

    NameLogFile();
    ReportConfigResult();
    ReportStartup();
    LogSettingsSummary();
    return true;
}

// Metamod unloads the library after a failed Meta_Detach all the same when the reason is a
// forced command or a reload (MPlugin::unload in metamod-p and metamod-r); for every other
// reason a detach that returns 0 keeps the plugin loaded.
bool UnloadCanBeRefused(PL_UNLOAD_REASON reason) { return reason != PNL_CMD_FORCED && reason != PNL_RELOAD; }

void ClearRecordsAndFlags() {
    CloseClockTraces();
    ResetPlayerRecords();
    serverActive = false;
    mapSpawned = false;
}

} // namespace

int AttachPlugin(PLUG_LOADTIME, META_FUNCTIONS *getters, meta_globals_t *globals, const META_FUNCTIONS &ourGetters) {
    if (globals == nullptr) {
        metaUtil->pfnLogError(&pluginInfo, "Meta_Attach called with null pMGlobals");
        return 0;
    }
    if (getters == nullptr) {
        metaUtil->pfnLogError(&pluginInfo, "Meta_Attach called with null pMetaFunctionTable");
        return 0;
    }
    metaGlobals = globals;

    switch (ProbeReHLDS(ReHldsApi3Accepted)) {
    case ReHldsFound:
        serverIdentity.isReHLDS = true;
        break;
    case ReHldsAbsent:
        serverIdentity.isReHLDS = false;
        break;
    default:
        return 0; // an API of another version: nothing registered, nothing to undo
    }

    RegisterConsoleCommands();
    RegisterClockCommand();
    RegisterStatusCommand();
    RegisterGateCommand();
    ResetPunishTemplates();
    RefreshServerIdentity();

    if (!IdentifyBuildNumber()) {
        RunShutdownActions();
        return 0;
    }
    PrintLoadedLine();

    if (!SetUpOperatorFiles()) {
        RunShutdownActions();
        return 0;
    }
    if (clockSettings.clock_enable != 0)
        RegisterTraceCommand(); // else the first frame start with the check on does

    *getters = ourGetters;
    return 1;
}

int DetachPlugin(PLUG_LOADTIME now, PL_UNLOAD_REASON reason) {
    if (now > pluginInfo.unloadable && reason != PNL_CMD_FORCED) {
        metaUtil->pfnLogError(&pluginInfo, "Can't unload plugin right now");
        return 0;
    }
    RemoveSoundPatch();
    // A jump left in the engine's routine would lead the next footstep into freed memory.
    if (!RoutineIsRestored()) {
        if (UnloadCanBeRefused(reason)) {
            metaUtil->pfnLogError(&pluginInfo, "Can't unload plugin right now: %s can't be restored",
                                  codePatch.routineName);
            return 0;
        }
        RemoveSoundPatch();
        if (!RoutineIsRestored())
            metaUtil->pfnLogError(&pluginInfo, "Forced unload: %s can't be restored", codePatch.routineName);
    }
    ClearRecordsAndFlags();
    return 1;
}

void RunShutdownActions() {
    RemoveSoundPatch();
    ClearRecordsAndFlags();
}
