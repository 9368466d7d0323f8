// Scenarios: a small text format that drives a simulated server, one command per line.
// The end-to-end tests and the pacewarden-sim program play the same files; sim/README.md
// lists the commands.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim/server/server.h"

namespace sim {

// Plays the scenario text against the server. `source` names the text in messages
// ("file:line: ..."). Every line is checked before the first one runs, so a malformed
// script changes nothing. Returns false with the message in *error. Notes and load
// results go to *narration when it is given.
bool PlayScenario(Server &server, const std::string &text, const std::string &source, std::string *error,
                  std::ostream *narration = nullptr);
bool PlayScenarioFile(Server &server, const std::string &path, std::string *error, std::ostream *narration = nullptr);

// Scenarios built into the library, by name; null for an unknown name.
const char *BuiltInScenario(const std::string &name);
std::vector<std::string> BuiltInScenarioNames();

} // namespace sim
