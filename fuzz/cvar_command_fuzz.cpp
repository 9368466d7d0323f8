// pcw_cvar typed at the server console with any arguments. Input: the first byte chooses
// whether the engine answers null rather than "" past the last argument; the rest is the
// argument list, one argument per line. The command either changes a setting silently or
// prints the usage table, and every setting stays within its range.
#include "fake_host.h"

#include "config/commands.h"
#include "config/settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr size_t kUsageLines = 16; // the header and fifteen rows

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzhost::Start();
    fuzzhost::ResetSettings();
    if (size == 0)
        return 0;
    const bool nullPastEnd = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

    std::vector<std::string> arguments = {"pcw_cvar"};
    for (size_t start = 0; start <= text.size();) {
        const size_t end = text.find('\n', start);
        arguments.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (text.empty())
        arguments.pop_back();
    fuzzhost::SetCommandLine(arguments, nullPastEnd);

    fuzzhost::consoleLines.clear();
    HandleCvarCommand();
    fuzzhost::CheckSettings();

    const std::vector<std::string> &lines = fuzzhost::consoleLines;
    if (!lines.empty()) {
        if (lines.size() != kUsageLines || lines[0].compare(0, 17, "\nusage: pcw_cvar\n") != 0)
            fuzzhost::Fail("pcw_cvar printed something other than the usage table", lines[0]);
    } else if (arguments.size() < 3) {
        fuzzhost::Fail("pcw_cvar with fewer than two arguments printed no usage table");
    }

    fuzzhost::ReleaseTexts();
    return 0;
}
