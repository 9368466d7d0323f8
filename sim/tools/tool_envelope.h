// The detection envelope: how long the plugin takes to punish a runner that sends F times the
// msec of real time, for F from 1 to 100, with both movement checks and with each alone;
// drawn as an SVG chart by pacewarden-sim --envelope.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim/server/server.h"
#include "sim/tools/tool_options.h"

namespace sim {

enum EnvelopeLine {
    kEnvelopeBoth = 0,         // the configuration as given
    kEnvelopeStepOnly = 1,     // pcw_new_enable = 0
    kEnvelopeDisplacement = 2, // the runner holds the jump key, which the step-rate check ignores
    kEnvelopeLineCount = 3,
};

struct EnvelopePoint {
    double factor = 1.0;
    bool punished = false;
    double seconds = 0.0; // game time to the queued punishment
    std::string check;    // "SH", "SH New" or "?" (from the ban line), "" when not punished
};

struct EnvelopeResult {
    std::vector<double> factors;
    std::vector<EnvelopePoint> lines[kEnvelopeLineCount];
    double limit = 0.0;
    std::string error; // the plugin did not load; nothing measured
};

// base: options with the plugin path and engine variant; configText: the operator's
// config.ini ("" for the built-in defaults). Runs one server per point.
EnvelopeResult MeasureEnvelope(const ServerOptions &base, const std::string &configText, double limitSeconds,
                               const std::vector<double> &factors);
void PrintEnvelopeTable(const EnvelopeResult &result, std::ostream &out);
std::string EnvelopeSvg(const EnvelopeResult &result, const std::string &subtitle);
const char *EnvelopeLineName(int line);

// pacewarden-sim --envelope: the table, and the chart into its file; the exit status.
int RunEnvelope(const ToolOptions &tool);

} // namespace sim
