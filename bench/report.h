// The benchmark's report: sections of rows with their spreads, findings and warnings, as the
// plain table it prints and as the Markdown of the benchmark page.
#pragma once

#include <string>
#include <vector>

#include "bench/measure.h"
#include "host/abi.h"

namespace bench {

struct Line {
    std::string label;
    Spread spread;
    bool ratios = false; // against the direct call and the bare protection changes
    std::string note;
    bool medianOnly = false; // a derived value: no spread of its own
};

struct Section {
    std::string title;
    std::string unit; // "ns" or "us"
    double divisor;   // from ns
    std::vector<Line> lines;
};

struct Report {
    std::string target;
    std::string plugin;
    std::vector<Section> sections;
    std::vector<std::string> findings;
    std::vector<std::string> warnings;
    double directNs = 0;
    double protectNs = 0;
};

PRINTF_FORMAT(1, 2) std::string Format(const char *format, ...);
std::string Plain(const Report &report, const Options &options);
std::string Markdown(const Report &report, const Options &options);

} // namespace bench
