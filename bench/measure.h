// How a row of the benchmark is timed: repeated runs of N iterations, the rows of one stage
// taking turns run by run, and the spreads and differences the report states.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct Options {
    int runs = 101;
    double runSeconds = 0.001;
    int attachRuns = 20;
    std::string configPath;   // config.ini for the start-up rows; empty: built-in text
    std::string markdownPath; // also write the table here
};

struct Spread {
    double min = 0, median = 0, p90 = 0;
};

Spread SpreadOf(std::vector<double> values);

// The middle of the run-by-run differences of two rows of one stage, with the 10th and 90th
// percentiles: run r of each row came one after the other, so a slow moment of the machine
// touches both.
struct Band {
    double low = 0, median = 0, high = 0;
};

Band DifferenceOf(const std::vector<double> &a, const std::vector<double> &b, double offset = 0);

// One measured row: `body(n)` runs n iterations; `tidy` runs untimed after each run, `setup`
// before it.
struct Measure {
    std::string label;
    std::function<void(int)> body;
    std::function<void()> tidy;
    std::function<void()> setup;
    int iterations = 0;
    std::vector<double> nsPerIteration;
    Spread Result() const { return SpreadOf(nsPerIteration); }
};

void RunStage(const std::vector<Measure *> &rows, const Options &options, int fixedIterations = 0);

} // namespace bench
