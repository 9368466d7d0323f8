// The scenarios that pacewarden-sim offers by name: what operators meet on real servers
// (honest play, speed hacks of every size, teleports, name floods, a map change).
#pragma once

#include <string>
#include <vector>

namespace sim {

struct ToolScenario {
    std::string name;
    std::string summary; // one line for --list and --help
    std::string text;    // in the scenario format of sim/scenario/scenario.h
};

// Every built-in scenario, in the order --list shows them (the simulated server's own
// "demo" and "idle" included).
const std::vector<ToolScenario> &ToolScenarios();
const ToolScenario *FindToolScenario(const std::string &name); // null when unknown

} // namespace sim
