// The build-number routine scan, the PE header read and the "sv_version" parse.
#include "engine/identify.h"

#include "detect_fake_host.h"
#include "host/host_state.h"
#include "log/log.h"
#include "operator_test_support.h"
#include "os/os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// A routine start that fits the pattern: push ebp; mov ebp,esp; sub esp,8; mov eax,[0x40302010];
// push esi; xor esi,esi; test ...
constexpr uint8_t kRoutine[15] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x08, 0xA1, 0x10,
                                  0x20, 0x30, 0x40, 0x56, 0x33, 0xF6, 0x85};
constexpr int kFixedPositions[] = {0, 1, 3, 6, 11, 12, 14};
constexpr int kWildcardPositions[] = {2, 4, 5, 7, 8, 9, 10, 13};
constexpr uint8_t kFiller = 0x90; // nop: fits no pattern position that is fixed

std::vector<uint8_t> ImageWithRoutinesAt(size_t size, const std::vector<size_t> &offsets) {
    std::vector<uint8_t> image(size, kFiller);
    for (size_t offset : offsets)
        memcpy(image.data() + offset, kRoutine, sizeof(kRoutine));
    return image;
}

// Offset of the match, or -1 for none.
long ScanOffset(const std::vector<uint8_t> &image, uint32_t length) {
    const uint8_t *match = FindCodePattern(image.data(), length);
    return match == nullptr ? -1 : static_cast<long>(match - image.data());
}

struct ScanCase {
    const char *name;
    size_t bufferSize;
    std::vector<size_t> routineOffsets;
    uint32_t length; // what the scan is told
    long expected;
};

TEST(FindCodePattern, FindsTheFirstCandidateThatFits) {
    const ScanCase cases[] = {
        {"match at offset 0", 64, {0}, 64, 0},
        {"lowest of several matches wins", 160, {90, 20, 130}, 160, 20},
        {"no routine", 64, {}, 64, -1},
        {"image of 16 bytes holding the routine", 16, {0}, 16, 0},
        {"routine at the last candidate, offset length - 16", 40, {24}, 40, 24},
        {"routine ending at the last byte lies past the candidates", 39, {24}, 39, -1},
        {"routine beyond the length given", 64, {40}, 50, -1},
    };
    for (const ScanCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScanOffset(ImageWithRoutinesAt(c.bufferSize, c.routineOffsets), c.length), c.expected);
    }
}

TEST(FindCodePattern, ImageOf15BytesOrLessHasNoMatch) {
    const std::vector<uint8_t> image = ImageWithRoutinesAt(64, {0});
    for (uint32_t length = 0; length <= 15; ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(ScanOffset(image, length), -1);
    }
}

// Every byte of the routine and the one behind it, at every value: a fixed position matches only
// its own byte (0x2A among the others is a mismatch), a wildcard position and the byte behind
// the fifteen (which the scan does not compare) match any.
TEST(FindCodePattern, EachPositionMatchesItsOwnByteOrAny) {
    for (int position = 0; position <= 15; ++position) {
        const bool fixed =
            std::find(std::begin(kFixedPositions), std::end(kFixedPositions), position) != std::end(kFixedPositions);
        const bool wildcard = std::find(std::begin(kWildcardPositions), std::end(kWildcardPositions), position) !=
                              std::end(kWildcardPositions);
        ASSERT_TRUE(fixed != wildcard || position == 15) << "position " << position;
        for (int value = 0; value <= 0xFF; ++value) {
            std::vector<uint8_t> image = ImageWithRoutinesAt(32, {0});
            image[position] = static_cast<uint8_t>(value);
            const long expected = !fixed || value == kRoutine[position] ? 0 : -1;
            ASSERT_EQ(ScanOffset(image, 32), expected) << "position " << position << " byte " << value;
        }
    }
}

struct PeCase {
    const char *name;
    size_t readable;
    uint32_t signatureOffset; // written at offset 60
    const char *signature;    // 4 bytes written there when they fit in the buffer
    bool located;
};

TEST(ReadPeImageSize, ReadsSizeOfImageBehindThePeSignature) {
    constexpr uint32_t kImageSize = 0x0012A000;
    const PeCase cases[] = {
        {"PE signature at e_lfanew", 4096, 0x80, "PE\0\0", true},
        {"signature that is not PE", 4096, 0x80, "NE\0\0", false},
        {"PE without its two zero bytes", 4096, 0x80, "PE\0\1", false},
        {"e_lfanew of 0 reads the signature at the start", 4096, 0, "PE\0\0", false},
        {"header ending at the last readable byte", 4096, 4096 - 84, "PE\0\0", true},
        {"header one byte past the readable memory", 4096, 4096 - 83, "PE\0\0", false},
        {"e_lfanew past the readable memory", 4096, 0x2000, "PE\0\0", false},
        {"e_lfanew that wraps the address space", 4096, 0xFFFFFFF0, "PE\0\0", false},
        {"memory too short to hold e_lfanew", 63, 0x80, "PE\0\0", false},
        {"nothing readable", 0, 0x80, "PE\0\0", false},
    };
    for (const PeCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> memory(8192, 0);
        memory[0] = 'M'; // the MZ mark is not required; leave it half there
        memcpy(memory.data() + 60, &c.signatureOffset, sizeof(c.signatureOffset));
        if (c.signatureOffset != 0 && c.signatureOffset <= memory.size() - 84) {
            memcpy(memory.data() + c.signatureOffset, c.signature, 4);
            memory[c.signatureOffset + 4] = 0x4C; // the file header follows: machine i386 (0x014C)
            memory[c.signatureOffset + 5] = 0x01;
            memcpy(memory.data() + c.signatureOffset + 80, &kImageSize, sizeof(kImageSize));
        }
        uint32_t imageSize = 0;
        EXPECT_EQ(ReadPeImageSize(memory.data(), c.readable, &imageSize), c.located);
        EXPECT_EQ(imageSize, c.located ? kImageSize : 0u);
    }
}

// A region that ends where the readable memory ends: nothing past its last byte is read.
TEST(ReadPeImageSize, ReadsNothingPastTheReadableBytes) {
    for (size_t readable : {0u, 1u, 56u, 59u, 60u, 63u, 64u, 100u}) {
        SCOPED_TRACE(readable);
        const uint8_t *region = BytesBeforeAnUnreadablePage(readable);
        ASSERT_NE(region, nullptr);
        uint32_t imageSize = 0;
        EXPECT_FALSE(ReadPeImageSize(region, readable, &imageSize));
    }
}

struct SvVersionCase {
    const char *text;
    bool found;
    int32_t buildNumber;
};

TEST(ParseSvVersionBuild, TakesTheLastCommaFieldWhenItIsAPositiveNumber) {
    const SvVersionCase cases[] = {
        {"1.1.2.7/Stdio,48,8684", true, 8684},
        {"1.1.2.7/Stdio,48,1", true, 1},
        {"1.1.2.7/Stdio,48,9080", true, 9080}, // the digits 0 and 9
        {"1.1.2.7/Stdio,48,2147483647", true, 2147483647},
        {"7882", true, 7882},
        {"1.1.2.7/Stdio,48,0", false, 0},
        {"1.1.2.7/Stdio,48,-5", false, 0},
        {"1.1.2.7/Stdio,48,+5", false, 0},
        {"1.1.2.7/Stdio,48,", false, 0},
        {"1.1.2.7/Stdio,48,unknown", false, 0},
        {"1.1.2.7/Stdio,48,86a4", false, 0},
        {"1.1.2.7/Stdio,48, 8684", false, 0},
        {"1.1.2.7/Stdio,48,2147483648", false, 0},
        {"1.1.2.7/Stdio,48,99999999999999999999", false, 0},
        {"1.1.2.7/Stdio", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
    };
    for (const SvVersionCase &c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        int32_t buildNumber = 0;
        EXPECT_EQ(ParseSvVersionBuild(c.text, &buildNumber), c.found);
        EXPECT_EQ(buildNumber, c.buildNumber);
    }
}

// What an earlier call may leave on the stack: pointers to the name of a library that is loaded.
__attribute__((noinline)) void LeaveLibraryNamesOnTheStack() {
    const char *volatile names[512];
    for (const char *volatile &name : names)
        name = "libc.so.6";
}

// Memory outside every module names no module, whatever the stack held before.
TEST(OpenEngineModule, AnAddressInNoModuleOpensNone) {
    const auto memory = std::make_unique<uint8_t[]>(64);
    LeaveLibraryNamesOnTheStack();
    EXPECT_EQ(os::OpenEngineModule(memory.get()), nullptr);
}

// A failed look-up: one console line, and the log line with the engine's sv_version text.
class BuildNumberFailure : public operator_test::OperatorTest {
  protected:
    void SetUp() override {
        OperatorTest::SetUp();
        savedFuncs = engineFuncs;
        savedIdentity = serverIdentity;
        // "Engine code" in memory that belongs to no module and holds no image: no look-up finds
        // a build number there, on either system.
        notAnEngine = std::make_unique<uint8_t[]>(4096);
        engineFuncs.pfnAlertMessage = reinterpret_cast<void (*)(int, const char *, ...)>(notAnEngine.get());
        engineFuncs.pfnCVarGetString = [](const char *name) {
            return strcmp(name, "sv_version") == 0 ? "1.1.2.7/Stdio,48,unknown" : "";
        };
        serverIdentity.isReHLDS = false;
        SetUpLogDirectory(scratch.Folder("cstrike/addons/pcw").c_str());
        NameLogFile();
        std::filesystem::create_directories(logTarget.logDirectory);
        operator_test::WriteBytes(logTarget.logFilePath, ""); // a log of today already begun
    }
    void TearDown() override {
        engineFuncs = savedFuncs;
        serverIdentity = savedIdentity;
        OperatorTest::TearDown();
    }

    operator_test::ScratchFolder scratch;
    std::unique_ptr<uint8_t[]> notAnEngine;
    enginefuncs_t savedFuncs;
    ServerIdentity savedIdentity;
};

TEST_F(BuildNumberFailure, SaysSoOnceOnTheConsoleAndWithSvVersionInTheLog) {
    settings.debug = 1;
    EXPECT_FALSE(IdentifyBuildNumber());
    const std::string undefined = "[PCW] Error: HLDS version \"undefined\"\n";
    ASSERT_GE(operator_test::consoleText.size(), undefined.size());
    EXPECT_EQ(operator_test::consoleText.substr(operator_test::consoleText.size() - undefined.size()), undefined);
    EXPECT_EQ(operator_test::consoleText.find("[PCW] Error: Build"), std::string::npos); // the log line is not echoed
    EXPECT_EQ(operator_test::MaskTimestamps(operator_test::ReadBytes(logTarget.logFilePath)),
              operator_test::WithLineEnds(
                  "L <time>: Error: Build [HLDS] version \"undefined\" (sv_version \"1.1.2.7/Stdio,48,unknown\")\n"));
}

} // namespace
