// The dry run, pacewarden-sim's default mode: a scenario played against the plugin with the
// server console printed, then the closing table (tool_report.h) and the queued commands.
#pragma once

#include "sim/tools/tool_options.h"

namespace sim {

// Plays the scenario asked for (a file, or a built-in one by name; default "demo"); the exit
// status: 1 when the scenario failed, the plugin did not attach or the host recorded an error.
int RunDryRun(const ToolOptions &tool);

} // namespace sim
