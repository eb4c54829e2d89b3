// Scenario files of the simulated scanner: any text is either taken whole or refused with a reason.
#include "praxsdrv/PraxsSimControl.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const bool ok = praxssim::LoadScenarioText(text, "/nonexistent-scenario-folder", &error);
    if (!ok && error.empty())
        __builtin_trap();
    return 0;
}
