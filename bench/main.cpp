// What the plugin costs a server, measured on the simulated server with the built plugin
// binary loaded as Metamod loads it, side by side with what the method cannot avoid: the
// engine's own PM_PlaySound and the protection changes and flushes of the two code writes
// that every intercepted sound needs.
//
// Every row is timed over repeated runs of N iterations (N chosen so that a run lasts about a
// millisecond); the rows of one stage take turns run by run, so a slow moment of the machine
// spreads over all of them. The table shows min / median / p90 of the time per iteration.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/code_page.h"
#include "bench/measurements.h"

namespace {

using namespace bench;

bool ParseOptions(int argc, char **argv, Options *options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--runs" && hasValue)
            options->runs = std::max(3, std::atoi(argv[++i]));
        else if (arg == "--run-ms" && hasValue)
            options->runSeconds = std::max(0.5, std::atof(argv[++i])) / 1000.0;
        else if (arg == "--attach-runs" && hasValue)
            options->attachRuns = std::max(3, std::atoi(argv[++i]));
        else if (arg == "--config" && hasValue)
            options->configPath = argv[++i];
        else if (arg == "--markdown" && hasValue)
            options->markdownPath = argv[++i];
        else {
            std::fprintf(stderr, "usage: pacewarden-bench [--runs N] [--run-ms MS] [--attach-runs N] [--config FILE] "
                                 "[--markdown FILE]\n");
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options))
        return 2;
    Report report;
    report.target = bench::TargetName();
    if (!MeasureRunningServer(options, &report) || !MeasureClockTrace(options, &report) ||
        !MeasureStartUp(options, &report))
        return 1;
    const std::string table = Plain(report, options);
    std::fwrite(table.data(), 1, table.size(), stdout);
    if (!options.markdownPath.empty()) {
        std::ofstream out(options.markdownPath, std::ios::binary);
        out << Markdown(report, options);
        if (!out) {
            Fail("cannot write " + options.markdownPath);
            return 1;
        }
    }
    return 0;
}
