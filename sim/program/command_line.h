// pacewarden-sim's command line: its help text and the options read into ToolOptions.
#pragma once

#include <optional>

#include "sim/tools/tool_options.h"

namespace sim {

// Reads the options and arguments into *tool. An exit status when the program ends here
// (--help, --list, a wrong option: its message printed), nothing when a tool is to run.
std::optional<int> ReadCommandLine(int argc, char **argv, ToolOptions *tool);

} // namespace sim
