// The benchmark's three measurements, in the order main runs them, and what they share: the
// server's size and frames, the limits the findings hold the plugin to, a few helpers.
#pragma once

#include <cstdint>
#include <string>

#include "bench/measure.h"
#include "bench/report.h"

namespace bench {

constexpr int kPlayers = 32;
constexpr double kFrameBudgetNs = 1e6;     // a 1 ms server frame
constexpr double kCommandHookLimitNs = 50; // the clock check's hook, per command
constexpr double kFrameSeconds = 0.01;     // a frame of the clock rows: one 10 msec command a player,
constexpr uint8_t kCommandMsec = 10;       // 100 commands a second each

bool Fail(const std::string &what);
std::string PlayerName(int slot);
std::string ReadFileText(const std::string &path);

// The running server's rows: sounds, hooks and whole frames, with the plugin and without
// (running_server.cpp).
bool MeasureRunningServer(const Options &options, Report *report);
// The clock check's evidence: the recording and the trace files (clock_trace.cpp).
bool MeasureClockTrace(const Options &options, Report *report);
// Meta_Attach's time and the library's static memory (start_up.cpp).
bool MeasureStartUp(const Options &options, Report *report);

} // namespace bench
