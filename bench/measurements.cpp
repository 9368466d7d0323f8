/*
 * Small helpers that the measurements share: player names, file reading and error output.
 */
#include "bench/measurements.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

std::string PlayerName(int slot) {
    char name[sizeof "Player-2147483648"]; // room for any int
    std::snprintf(name, sizeof(name), "Player%02d", slot);
    return name;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns false so that callers can report and give up in one statement.
bool Fail(const std::string &what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    return false;
}

} // namespace bench
