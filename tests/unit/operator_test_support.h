// Shared by the operator-interface tests: a captured console, a scratch folder, whole-file
// reads, and the settings as they stand when the library is loaded.
#pragma once

#include "config/settings.h"
#include "log/log.h"
#include "os/os.h"
#include "plugin/plugin.h"

#include "../common/log_timestamps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace operator_test {

// Captured before any test runs: the numeric settings hold their load values, the
// templates are still empty.
inline const Settings kLoadSettings = settings;

inline std::string consoleText;

inline void CaptureServerPrint(const char *text) { consoleText += text; }

// What the log file stores for one line feed: text mode on Windows writes CR LF.
inline std::string LineEnd() { return std::strcmp(os::PlatformName(), "Windows") == 0 ? "\r\n" : "\n"; }

inline std::string WithLineEnds(const std::string &text) {
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result += LineEnd();
        else
            result += c;
    }
    return result;
}

inline std::string ReadBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every "L <timestamp>: " prefix becomes "L <time>: ", after checking the timestamp's shape.
inline std::string MaskTimestamps(const std::string &text) { return MaskTimestampPrefixes(text); }

// Open descriptors of this process where the system lists them (Linux), else -1. Under Wine
// the folder lists Wine's own descriptors, which come and go by themselves.
inline long OpenDescriptors() {
#if defined(_WIN32)
    return -1;
#else
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/self/fd", error);
    if (error)
        return -1;
    return static_cast<long>(std::distance(entries, std::filesystem::directory_iterator()));
#endif
}

// A fresh folder for one test, with '/' separators as Metamod hands paths to the plugin.
class ScratchFolder {
  public:
    ScratchFolder() {
        static int serial = 0;
        root_ = std::filesystem::temp_directory_path() /
                ("pcw_operator_" + std::to_string(std::random_device{}()) + "_" + std::to_string(++serial));
        std::filesystem::create_directories(root_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // The path of a folder below the root, created, ending in '/'.
    std::string Folder(const std::string &relative) const {
        const std::filesystem::path path = root_ / relative;
        std::filesystem::create_directories(path);
        return path.generic_string() + "/";
    }

  private:
    std::filesystem::path root_;
};

// Settings at their load values with the start-up templates; console captured; no log.
class OperatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings = kLoadSettings;
        ResetPunishTemplates();
        consoleText.clear();
        engineFuncs.pfnServerPrint = CaptureServerPrint;
        logTarget = LogTarget{};
    }
    void TearDown() override {
        // Later tests of other parts must not find logging on or a log in a removed folder.
        settings = kLoadSettings;
        logTarget = LogTarget{};
        engineFuncs.pfnServerPrint = nullptr;
    }
};

} // namespace operator_test
