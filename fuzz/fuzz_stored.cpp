// Stored entries (method 0) on memory; see fuzz_codec.h.
#include "fuzz/fuzz_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t variant;
    uint32_t declared;
    if (!fuzz_codec::Settings(data, size, variant, declared)) return 0;
    // Mostly the data's own size, which a stored entry must have; otherwise the declared one.
    if (variant & 1) declared = static_cast<uint32_t>(size);
    fuzz_codec::Run r = fuzz_codec::Decode(0, 0, data, size, declared);
    fuzz_codec::Check(r, declared);
    // What it gives is the data itself, as far as it goes.
    if (r.Bytes.size() > size || !std::equal(r.Bytes.begin(), r.Bytes.end(), data)) __builtin_trap();
    return 0;
}
