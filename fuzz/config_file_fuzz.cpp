// config.ini as it may come: any bytes, any line lengths, any line ends. The reader must
// open it, never read or write out of bounds, and leave every setting within its range.
#include "fake_host.h"

#include "config/config_file.h"
#include "config/settings.h"

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzzhost::Start();
    fuzzhost::ResetSettings();
    static const std::string path = fuzzhost::ScratchFolder() + "/config.ini";

    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        fuzzhost::Fail("cannot write the configuration file");
    if (size > 0 && fwrite(data, 1, size, file) != size)
        fuzzhost::Fail("cannot write the configuration file");
    fclose(file);

    if (!ReadConfigFile(path.c_str()) || !configRead)
        fuzzhost::Fail("a readable configuration file was reported as not read");
    fuzzhost::CheckSettings();
    return 0;
}
