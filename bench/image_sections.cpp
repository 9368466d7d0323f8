/*
 * Loads a whole file into memory, picks the ELF or PE reader by its first bytes and sums the sizes
 * of the sections flagged as writable. Read16 and Read32 index without a bounds check, so each
 * reader must pass a header or table through Fits before reading from it. Matching sections go
 * through Add, which keeps the list and the totals in step.
 */
#include "bench/image_sections.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace bench {

namespace {

using Bytes = std::vector<unsigned char>;

// The sum is 64-bit, so offsets and lengths from 32-bit fields cannot wrap round to a small number
// and pass.
bool Fits(const Bytes &file, uint64_t offset, uint64_t length) { return offset + length <= file.size(); }

uint32_t Read16(const Bytes &file, uint64_t offset) {
    return static_cast<uint32_t>(file[offset]) | static_cast<uint32_t>(file[offset + 1]) << 8;
}

// Low half first: the bytes 78 56 34 12 give 0x5678 | 0x1234 << 16 = 0x12345678.
uint32_t Read32(const Bytes &file, uint64_t offset) { return Read16(file, offset) | Read16(file, offset + 2) << 16; }

void Add(WritableSections *result, const std::string &name, uint32_t size) {
    result->sections.push_back({name, size});
    result->total += size;
    if (name == ".data")
        result->dataSize += size;
    else if (name == ".bss")
        result->bssSize += size;
}

bool ReadElf(const Bytes &file, WritableSections *result, std::string *error) {
    constexpr uint32_t kWrite = 0x1, kAlloc = 0x2;
    if (!Fits(file, 0, 52) || file[4] != 1) {
        *error = "not a 32-bit ELF file";
        return false;
    }
    const uint32_t tableOffset = Read32(file, 32);
    const uint32_t entrySize = Read16(file, 46);
    const uint32_t count = Read16(file, 48);
    const uint32_t namesIndex = Read16(file, 50);
    // A namesIndex not below count also rejects an empty table. Entries longer than 40 bytes are
    // accepted, as the loop steps by entrySize.
    if (entrySize < 40 || namesIndex >= count || !Fits(file, tableOffset, uint64_t{entrySize} * count)) {
        *error = "broken ELF section table";
        return false;
    }
    const uint64_t namesHeader = tableOffset + uint64_t{entrySize} * namesIndex;
    const uint32_t namesOffset = Read32(file, namesHeader + 16);
    const uint32_t namesSize = Read32(file, namesHeader + 20);
    if (!Fits(file, namesOffset, namesSize)) {
        *error = "broken ELF section names";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t header = tableOffset + uint64_t{entrySize} * i;
        const uint32_t flags = Read32(file, header + 8);
        if ((flags & (kWrite | kAlloc)) != (kWrite | kAlloc))
            continue;
        const uint32_t nameAt = Read32(file, header);
        std::string name;
        // The size bound ends a name that has no zero byte; an offset past the names gives an
        // empty name.
        for (uint32_t at = nameAt; at < namesSize && file[namesOffset + at] != 0; ++at)
            name += static_cast<char>(file[namesOffset + at]);
        // The size field holds the loaded size for .bss too, which takes no bytes in the file.
        Add(result, name, Read32(file, header + 20));
    }
    return true;
}

bool ReadPe(const Bytes &file, WritableSections *result, std::string *error) {
    constexpr uint32_t kMemoryWrite = 0x80000000u;
    // A file too short for this field gets offset 0, where its "MZ" then fails the signature test.
    const uint32_t peOffset = Fits(file, 0x3c, 4) ? Read32(file, 0x3c) : 0;
    if (!Fits(file, peOffset, 24) || memcmp(&file[peOffset], "PE\0\0", 4) != 0) {
        *error = "no PE header";
        return false;
    }
    const uint32_t count = Read16(file, peOffset + 6);
    const uint32_t optionalSize = Read16(file, peOffset + 20);
    // The table follows the 4-byte signature, the 20-byte file header and the optional header: 128
    // + 24 + 224 = 376.
    const uint64_t table = uint64_t{peOffset} + 24 + optionalSize;
    if (!Fits(file, table, uint64_t{40} * count)) {
        *error = "broken PE section table";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t header = table + uint64_t{40} * i;
        if ((Read32(file, header + 36) & kMemoryWrite) == 0)
            continue;
        // An 8-character name fills its field with no terminator, so the ninth byte stays zero to
        // end it.
        char name[9] = {};
        memcpy(name, &file[header], 8);
        const uint32_t virtualSize = Read32(file, header + 8);
        // When the virtual size is zero, the size of the raw data stands in for it.
        Add(result, name, virtualSize != 0 ? virtualSize : Read32(file, header + 16));
    }
    return true;
}

} // namespace

bool ReadWritableSections(const std::string &path, WritableSections *result, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *result = WritableSections{};
    static const unsigned char kElfMagic[4] = {0x7f, 'E', 'L', 'F'};
    if (file.size() >= 4 && memcmp(file.data(), kElfMagic, 4) == 0)
        return ReadElf(file, result, error);
    if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z')
        return ReadPe(file, result, error);
    *error = path + " is neither ELF nor PE";
    return false;
}

} // namespace bench
