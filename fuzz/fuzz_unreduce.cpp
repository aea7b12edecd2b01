// Reduced entries (methods 2 to 5, chosen by the low bits of the first
// byte) on memory; see fuzz_codec.h.
#include "fuzz/fuzz_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t variant;
    uint32_t declared;
    if (!fuzz_codec::Settings(data, size, variant, declared)) return 0;
    return fuzz_codec::RunChecked(static_cast<uint16_t>(2 + (variant & 3)), 0, data, size, declared);
}
