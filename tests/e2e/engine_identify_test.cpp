// Engine identification through the simulated server: the ReHLDS probe, the build number lookup
// and what the console, the log and the attach result show for each kind of engine module.
#include "sim/server/server.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

const std::string kPlatform = kWindows ? "Windows" : "Linux";
const char *const kConfigWithLogging = "[General Options]\ndebug = 2\n";

// An address that no system call can attribute: above every user-mode region on Windows, and
// inside no loaded object on Linux.
const uintptr_t kUnqueryableAddress = 0xFFFF0000u;

// Memory that is no image: one readable page, zero-filled, with the 32-bit value at offset 60
// (where a PE image keeps the offset of its signature) set as asked.
uint8_t *ForeignPage(uint32_t valueAtOffset60) {
#if defined(_WIN32)
    void *page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
#else
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        page = nullptr;
#endif
    if (page != nullptr)
        memcpy(static_cast<uint8_t *>(page) + 60, &valueAtOffset60, sizeof(valueAtOffset60));
    return static_cast<uint8_t *>(page); // kept for the life of the test program
}

enum class AlertEntry {
    FromModule,    // the engine module's own function, as Metamod hands it over
    Unqueryable,   // an address the system cannot tell anything about
    ZeroPage,      // memory that is no image, zero at offset 60
    PageFarOffset, // memory that is no image, pointing far beyond itself at offset 60
    Null,
};

void SetAlertEntry(enginefuncs_t &table, AlertEntry entry) {
    uintptr_t address = 0;
    switch (entry) {
    case AlertEntry::FromModule:
        return;
    case AlertEntry::Unqueryable:
        address = kUnqueryableAddress;
        break;
    case AlertEntry::ZeroPage:
        address = reinterpret_cast<uintptr_t>(ForeignPage(0));
        break;
    case AlertEntry::PageFarOffset:
        address = reinterpret_cast<uintptr_t>(ForeignPage(0x7FFFFFF0u));
        break;
    case AlertEntry::Null:
        break;
    }
    table.pfnAlertMessage = reinterpret_cast<decltype(table.pfnAlertMessage)>(address);
}

std::string LoadedConsoleLine(const char *engineKind, int buildNumber) {
    return "[PCW] Loaded: Version 1.0 Build " + std::string(engineKind) + " version defined " + kPlatform + " \"" +
           std::to_string(buildNumber) + "\".\n";
}

std::string LoadedLogMessage(const char *engineKind, int buildNumber) {
    return "Loaded: Version 1.0 Build " + std::string(engineKind) + " version defined " + kPlatform + " \"" +
           std::to_string(buildNumber) + "\" (cstrike)";
}

// A log line is "L <timestamp>: <message>", the timestamp "%m/%d/%Y - %H:%M:%S".
std::vector<std::string> LogMessages(const sim::Server &server) {
    const size_t prefixLength = std::strlen("L 12/25/2015 - 13:05:09: ");
    std::vector<std::string> messages;
    for (const std::string &line : server.LogLines())
        if (line.size() >= prefixLength && line.compare(0, 2, "L ") == 0)
            messages.push_back(line.substr(prefixLength));
    return messages;
}

struct EngineCase {
    const char *name;
    const char *variant;
    AlertEntry alertEntry;
    int attachResult;
    std::vector<std::string> console; // every console print, in order
    std::string loadedLogMessage;     // empty: no log file at all
};

const char *const kConfigRead = "[PCW] Loaded: Config Read.\n";
const char *const kCantQuery = "can't query engine module\n\n";
const char *const kUndefinedHlds = "[PCW] Error: HLDS version \"undefined\"\n";

std::vector<EngineCase> CommonCases() {
    return {
        {"stock engine",
         "stock",
         AlertEntry::FromModule,
         1,
         {LoadedConsoleLine("HLDS", 8684), kConfigRead},
         LoadedLogMessage("HLDS", 8684)},
        {"stock engine without an interface factory",
         "stock-nofactory",
         AlertEntry::FromModule,
         1,
         {LoadedConsoleLine("HLDS", 8684), kConfigRead},
         LoadedLogMessage("HLDS", 8684)},
        {"ReHLDS API 2.0",
         "rehlds",
         AlertEntry::FromModule,
         1,
         {LoadedConsoleLine("ReHLDS", 3000), kConfigRead},
         LoadedLogMessage("ReHLDS", 3000)},
        {"ReHLDS API of major version 3",
         "rehlds-major3",
         AlertEntry::FromModule,
         0,
         {"[PCW] Warning: REHLDS Api major version mismatch; expected 2, real 3\n"},
         ""},
        {"ReHLDS API of minor version -1",
         "rehlds-minor-neg",
         AlertEntry::FromModule,
         0,
         {"[PCW] Warning: REHLDS Api minor version mismatch; expected at least 0, real -1\n"},
         ""},
        {"stock engine that cannot be queried", "stock", AlertEntry::Unqueryable, 0, {kCantQuery, kUndefinedHlds}, ""},
    };
}

std::vector<EngineCase> PlatformCases() {
    if (kWindows)
        return {
            {"stock engine whose build routine does not fit the pattern",
             "stock-nopattern",
             AlertEntry::FromModule,
             0,
             {kUndefinedHlds},
             ""},
            {"ReHLDS that cannot be queried takes the build number from the API",
             "rehlds",
             AlertEntry::Unqueryable,
             1,
             {kCantQuery, LoadedConsoleLine("ReHLDS", 3000), kConfigRead},
             LoadedLogMessage("ReHLDS", 3000)},
            {"no PE signature at the allocation base", "stock", AlertEntry::ZeroPage, 0, {kUndefinedHlds}, ""},
            {"signature offset pointing past the memory", "stock", AlertEntry::PageFarOffset, 0, {kUndefinedHlds}, ""},
            {"null engine entry", "stock", AlertEntry::Null, 0, {kUndefinedHlds}, ""},
        };
    return {
        {"build_number exported under its plain name wins over sv_version",
         "stock-plain",
         AlertEntry::FromModule,
         1,
         {LoadedConsoleLine("HLDS", 6153), kConfigRead},
         LoadedLogMessage("HLDS", 6153)},
        {"no build_number export: the last field of sv_version",
         "stock-svversion",
         AlertEntry::FromModule,
         1,
         {LoadedConsoleLine("HLDS", 7882), kConfigRead},
         LoadedLogMessage("HLDS", 7882)},
        {"neither an export nor a numeric sv_version",
         "stock-nobuild",
         AlertEntry::FromModule,
         0,
         {kUndefinedHlds},
         ""},
        // The Linux engine module is the object that holds the engine entry: without it, no ReHLDS.
        {"ReHLDS that cannot be queried", "rehlds", AlertEntry::Unqueryable, 0, {kCantQuery, kUndefinedHlds}, ""},
        {"engine entry in memory that is no loaded object",
         "stock",
         AlertEntry::ZeroPage,
         0,
         {kCantQuery, kUndefinedHlds},
         ""},
        {"null engine entry", "stock", AlertEntry::Null, 0, {kCantQuery, kUndefinedHlds}, ""},
    };
}

void CheckEngineCase(const EngineCase &c) {
    SCOPED_TRACE(c.name);
    sim::ServerOptions options;
    options.engineVariant = c.variant;
    options.configText = kConfigWithLogging;
    const AlertEntry alertEntry = c.alertEntry;
    options.adjustEngineTable = [alertEntry](enginefuncs_t &table) { SetAlertEntry(table, alertEntry); };
    sim::Server server(options);
    server.Load();
    ASSERT_NE(server.EngineModule(), "") << "engine variant " << c.variant << " is not built";

    EXPECT_EQ(server.AttachResult(), c.attachResult);
    EXPECT_EQ(server.ServerPrints(), c.console);
    if (c.loadedLogMessage.empty()) {
        EXPECT_TRUE(server.LogFiles().empty());
    } else {
        const std::vector<std::string> messages = LogMessages(server);
        ASSERT_GE(messages.size(), 3u);
        EXPECT_EQ(messages[1], "Loaded: Config Read.");
        EXPECT_EQ(messages[2], c.loadedLogMessage);
    }
}

TEST(EngineIdentification, EachEngineGivesItsStartupLinesAndResult) {
    for (const EngineCase &c : CommonCases())
        CheckEngineCase(c);
}

TEST(EngineIdentification, PlatformSpecificLookups) {
    for (const EngineCase &c : PlatformCases())
        CheckEngineCase(c);
}

// The probe runs before anything is registered; the build number lookup after the registration.
TEST(EngineIdentification, RefusedApiRegistersNothing) {
    const struct {
        const char *variant;
        bool registered;
    } cases[] = {{"rehlds-major3", false}, {"rehlds-minor-neg", false}, {"rehlds", true}, {"stock", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.variant);
        sim::ServerOptions options;
        options.engineVariant = c.variant;
        sim::Server server(options);
        server.Load();
        EXPECT_EQ(server.CvarString("pcw_version") != nullptr, c.registered);
        EXPECT_EQ(server.CommandExists("pcw_cvar"), c.registered);
        EXPECT_EQ(server.CommandExists("pcw_info"), c.registered);
    }
}

} // namespace
