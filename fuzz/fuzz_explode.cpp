// Imploded entries (method 6) on memory, with the 8K dictionary and the
// literal tree (general purpose bits 1 and 2) as bits 1 and 2 of the first
// byte say; see fuzz_codec.h.
#include "fuzz/fuzz_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t variant;
    uint32_t declared;
    if (!fuzz_codec::Settings(data, size, variant, declared)) return 0;
    return fuzz_codec::RunChecked(6, static_cast<uint16_t>(variant & 0x06), data, size, declared);
}
