// pacewarden-sim: a dry run of the plugin for operators. It loads a plugin binary into the
// simulated server with the operator's config.ini, plays a scenario, prints the server
// console as a server would and ends with a table of what the plugin reported and punished.
// Its other modes measure figures and replay runs: each is a tool's entry function.
#include <optional>

#include "sim/program/command_line.h"
#include "sim/tools/tool_clock.h"
#include "sim/tools/tool_dry_run.h"
#include "sim/tools/tool_envelope.h"
#include "sim/tools/tool_gate.h"
#include "sim/tools/tool_replay.h"
#include "sim/tools/tool_trace.h"

int main(int argc, char **argv) {
    sim::ToolOptions tool;
    if (const std::optional<int> status = sim::ReadCommandLine(argc, argv, &tool))
        return *status;
    // The job list needs no plugin binary.
    if (tool.clockJobs)
        return sim::ListClockJobs(tool);
    if (const std::optional<int> status = sim::PrepareToolRun(&tool))
        return *status;
    if (!tool.tracePath.empty())
        return sim::RunTraceReplay(tool);
    if (tool.replay)
        return sim::RunRealServerReplay(tool);
    if (tool.gateFigures)
        return sim::RunGateFigures(tool);
    if (tool.clockFigures || !tool.clockJob.empty())
        return sim::RunClockFigures(tool);
    if (!tool.envelopePath.empty())
        return sim::RunEnvelope(tool);
    return sim::RunDryRun(tool);
}
