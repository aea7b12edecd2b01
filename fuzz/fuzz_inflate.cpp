// Deflated entries (method 8) on memory; see fuzz_codec.h. Each input is
// decoded a second time with the fast symbol loop off: both ways must agree
// on the result and the size, and on the bytes and the CRC of a whole
// decode. run.sh runs it once per loop.
#include "fuzz/fuzz_codec.h"
#include "unzip/inflate_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t variant;
    uint32_t declared;
    if (!fuzz_codec::Settings(data, size, variant, declared)) return 0;
    fuzz_codec::Run fast = fuzz_codec::Decode(8, 0, data, size, declared);
    fuzz_codec::Check(fast, declared);
    unzip::InflateFastPathEnabled = false;
    fuzz_codec::Run careful = fuzz_codec::Decode(8, 0, data, size, declared);
    unzip::InflateFastPathEnabled = true;
    if (careful.Out.Result != fast.Out.Result || careful.Out.Decoded != fast.Out.Decoded) __builtin_trap();
    // A failed entry's bytes are thrown away, and the fast loop writes
    // several windows at a time: only a whole decode's bytes must agree.
    bool ranToEnd = fast.Out.Result == packdefs::ExtractOk || fast.Out.Result == packdefs::ExtractCrcMismatch;
    if (ranToEnd && (careful.Bytes != fast.Bytes || careful.Out.Crc != fast.Out.Crc)) __builtin_trap();
    return 0;
}
