#include "bench/measurements.h"

#include <chrono>
#include <string>

#include "bench/image_sections.h"
#include "sim/server/server.h"

namespace bench {

namespace {

// Meta_Attach on a fresh copy of the plugin each time (fresh static state, as at a server
// start), after GiveFnptrsToDll and Meta_Query.
bool MeasureAttach(const Options &options, const std::string &configText, Measure *row) {
    for (int run = 0; run <= options.attachRuns; ++run) {
        sim::ServerOptions serverOptions;
        serverOptions.configText = configText;
        serverOptions.recordHookCalls = false;
        sim::Server server(serverOptions);
        if (!server.OpenPlugin() || !server.GiveFnptrs() || server.Query() != 1)
            return Fail("the plugin did not reach Meta_Attach: " + server.LastError());
        const Clock::time_point start = Clock::now();
        const int attached = server.Attach();
        const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (attached != 1)
            return Fail("Meta_Attach failed: " + server.LastError());
        if (run > 0) // the first load of the process warms the file system's caches
            row->nsPerIteration.push_back(ns);
    }
    return true;
}

// The same text with that log level (the shipped file logs at 1). The general section is read
// once, up to the next section header, so the line goes at its end, where it overrides an
// earlier debug line. The header is looked for at the start of a line: a comment may name it too.
std::string WithLogLevel(const std::string &config, int level) {
    const std::string header = "[General Options]";
    const std::string line = "debug = " + std::to_string(level) + "\n";
    const size_t start = config.compare(0, header.size(), header) == 0 ? 0 : config.find("\n" + header);
    if (start == std::string::npos)
        return config + "\n" + header + "\n" + line;
    const size_t next = config.find("\n[", start + 1);
    if (next == std::string::npos)
        return config + "\n" + line;
    return config.substr(0, next + 1) + line + config.substr(next + 1);
}

} // namespace

bool MeasureStartUp(const Options &options, Report *report) {
    std::string config =
        options.configPath.empty() ? std::string("[General Options]\ndebug = 0\n") : ReadFileText(options.configPath);
    if (config.empty())
        return Fail("cannot read " + options.configPath);
    const std::string source = options.configPath.empty() ? "a one-line config.ini" : "the shipped config.ini";
    Measure quiet{"Meta_Attach, " + source + " (debug 0: no log file)", {}, {}};
    Measure logging{"Meta_Attach, the same with debug 2 (log file written)", {}, {}};
    if (!MeasureAttach(options, WithLogLevel(config, 0), &quiet) ||
        !MeasureAttach(options, WithLogLevel(config, 2), &logging))
        return false;
    Section section{"Start-up", "us", 1000.0, {}};
    section.lines.push_back({quiet.label, quiet.Result(), false, ""});
    section.lines.push_back({logging.label, logging.Result(), false, ""});

    bench::WritableSections sections;
    std::string error;
    if (!bench::ReadWritableSections(sim::DefaultPluginPath(), &sections, &error))
        return Fail(error);
    std::string others;
    uint32_t otherSize = 0;
    for (const bench::ImageSection &s : sections.sections) {
        if (s.name == ".data" || s.name == ".bss")
            continue;
        others += (others.empty() ? "" : ", ") + s.name + " " + std::to_string(s.memorySize);
        otherSize += s.memorySize;
    }
    const std::string staticMemory = std::to_string(sections.dataSize + sections.bssSize) + " bytes (.data " +
                                     std::to_string(sections.dataSize) + " + .bss " + std::to_string(sections.bssSize) +
                                     ")";
    section.lines.push_back({"static memory of the library", {}, false, staticMemory});
    section.lines.push_back(
        {"other writable sections", {}, false, std::to_string(otherSize) + " bytes (" + others + ")"});
    report->sections.push_back(section);
    return true;
}

} // namespace bench
