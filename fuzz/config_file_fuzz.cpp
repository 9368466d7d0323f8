// config.ini as it may come: any bytes, any line lengths, any line ends. The reader must
// open it, never read or write out of bounds, and leave every setting within its range; the read
// of the "[Engine]" section for the ReHLDS probe must agree with it.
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

    // The read for the ReHLDS probe, alone, must take from any file what the full read takes.
    if (!ReadEngineSettings(path.c_str()))
        fuzzhost::Fail("a readable configuration file was reported as not read for the probe");
    const EngineSettings forTheProbe = engineSettings;
    engineSettings = kDefaultEngineSettings;

    if (!ReadConfigFile(path.c_str()) || !configRead)
        fuzzhost::Fail("a readable configuration file was reported as not read");
    fuzzhost::CheckSettings();
    if (engineSettings.engine_rehlds_api3 < 0 || engineSettings.engine_rehlds_api3 > 1)
        fuzzhost::Fail("integer setting outside its range", "engine_rehlds_api3");
    if (forTheProbe.engine_rehlds_api3 != engineSettings.engine_rehlds_api3)
        fuzzhost::Fail("the two readers took different values", "engine_rehlds_api3");
    return 0;
}
