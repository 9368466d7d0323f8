// The writable sections of a library file, read from its section headers (ELF or PE).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ImageSection {
    std::string name;
    uint32_t memorySize; // bytes the section takes once loaded
};

struct WritableSections {
    std::vector<ImageSection> sections; // every loaded, writable section, in file order
    uint32_t dataSize = 0;              // ".data"
    uint32_t bssSize = 0;               // ".bss"
    uint32_t total = 0;                 // all of `sections`
};

// False, with `error` set, when the file cannot be read or is neither ELF32 nor PE.
bool ReadWritableSections(const std::string &path, WritableSections *result, std::string *error);

} // namespace bench
