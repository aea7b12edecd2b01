// Shrunk entries (method 1) on memory; see fuzz_codec.h.
#include "fuzz/fuzz_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t variant;
    uint32_t declared;
    if (!fuzz_codec::Settings(data, size, variant, declared)) return 0;
    return fuzz_codec::RunChecked(1, 0, data, size, declared);
}
