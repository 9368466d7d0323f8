// The punishment command: a template with "[userid]" placeholders and the player's user id.
// Input: 4 bytes of user id (little-endian), 1 byte of buffer size for the bare substitution,
// then the template. When the rest holds a line feed, the text before it is also used as the
// replacement text of the bare substitution. The result must equal a plain left-to-right
// replacement wherever it fits, stay inside its buffer when it does not, and the queued
// command must end in a line feed.
#include "fake_host.h"

#include "detect/verdicts.h"
#include "players/player_table.h"
#include "plugin/plugin.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kCommandLimit = 255; // the command buffer: 255 characters and a terminator

int32_t userId = 0;

int GetPlayerUserId(edict_t *) { return userId; }

std::string Replaced(const std::string &text, const std::string &replacement) {
    static const std::string kPlaceholder = "[userid]";
    std::string result;
    size_t from = 0;
    for (size_t found; (found = text.find(kPlaceholder, from)) != std::string::npos; from = found + kPlaceholder.size())
        result += text.substr(from, found - from) + replacement;
    return result + text.substr(from);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzhost::Start();
    engineFuncs.pfnGetPlayerUserId = GetPlayerUserId;
    if (size < 5)
        return 0;
    userId = static_cast<int32_t>(static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                                  static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24);
    const size_t bufferSize = data[4];
    std::string rest(reinterpret_cast<const char *>(data) + 5, size - 5);
    rest.resize(std::min(rest.size(), rest.find('\0')));

    char idText[16];
    snprintf(idText, sizeof(idText), "#%u", static_cast<unsigned>(userId));

    // The whole rest as the template of a punishment.
    static edict_t player;
    PlayerRecord *record = &playerTable.records[0];
    record->edict = &player;
    fuzzhost::serverCommands.clear();
    RunPunishCommand(record, fuzzhost::HoldText(rest));
    if (fuzzhost::serverCommands.size() != 1)
        fuzzhost::Fail("a punishment queued other than one command");
    const std::string &command = fuzzhost::serverCommands[0];
    if (command.size() > kCommandLimit + 1)
        fuzzhost::Fail("command longer than its buffer", command);
    const std::string expected = Replaced(rest.substr(0, kCommandLimit), idText);
    if (expected.size() <= kCommandLimit && command != expected + "\n")
        fuzzhost::Fail("command other than the template with its placeholders replaced", command);

    // The bare substitution into a buffer of exactly bufferSize bytes.
    const size_t split = rest.find('\n');
    const std::string replacement = split == std::string::npos ? std::string(idText) : rest.substr(0, split);
    const std::string commandTemplate = split == std::string::npos ? rest : rest.substr(split + 1);
    char *buffer = static_cast<char *>(malloc(bufferSize));
    SubstituteUserId(buffer, bufferSize, fuzzhost::HoldText(commandTemplate), fuzzhost::HoldText(replacement));
    if (bufferSize > 0) {
        const size_t length = strnlen(buffer, bufferSize);
        if (length == bufferSize)
            fuzzhost::Fail("substitution left its buffer unterminated");
        const std::string substituted = Replaced(commandTemplate.substr(0, bufferSize - 1), replacement);
        if (substituted.size() < bufferSize && std::string(buffer, length) != substituted)
            fuzzhost::Fail("substitution other than a left-to-right replacement", std::string(buffer, length));
    }
    free(buffer);
    fuzzhost::ReleaseTexts();
    return 0;
}
