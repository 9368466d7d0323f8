// The connection gate's figures (pacewarden-sim --gate-figures): for players at several round
// trips and update rates, with the engine's own ping estimate, the share of the verdicts the
// gate lets through, with the operator's gate and with one that accepts ping 0, and the
// punishments of honest players with ping 0 accepted.
#pragma once

#include <ostream>
#include <string>

#include "sim/server/server.h"
#include "sim/tools/tool_options.h"

namespace sim {

// Prints the markdown tables; false, with *error, when the plugin does not load.
bool PrintGateFigures(const ServerOptions &base, const std::string &configText, double honestMinutes, std::ostream &out,
                      std::string *error);

// pacewarden-sim --gate-figures; the exit status.
int RunGateFigures(const ToolOptions &tool);

} // namespace sim
