// The LZMA decoder on memory. The first input byte chooses: bit 0 the end
// marker flag (general purpose bit 1), bit 1 an unknown size; the next three
// bytes give the uncompressed size (up to 16 MiB); the rest is the entry's
// method-14 data. The decoder must not write more than the size, and what it
// accepts liblzma must decode to the same bytes (where liblzma takes the
// settings: lc + lp <= 4).
#include <lzma.h>

#include <cstring>
#include <vector>

#include "packdefs/packdefs.h"
#include "unzip/lzma.h"

namespace {

struct Sink {
    std::vector<uint8_t> Out;
    size_t Limit;
};

int NoRefill(unzip::LzmaIo&) { return packdefs::ExtractReadFailed; }

int Collect(unzip::LzmaIo& io, const uint8_t* data, size_t n)
{
    Sink& s = *static_cast<Sink*>(io.Context);
    if (s.Out.size() + n > s.Limit) __builtin_trap();  // more than the entry holds
    s.Out.insert(s.Out.end(), data, data + n);
    return packdefs::ExtractOk;
}

// liblzma's reading of the same stream; false when it refuses it.
bool Liblzma(const std::vector<uint8_t>& data, bool sizeKnown, size_t size, std::vector<uint8_t>& out)
{
    if (data.size() < 9 || data[4] >= 225) return false;
    lzma_options_lzma opt{};
    opt.lc = data[4] % 9;
    opt.lp = data[4] / 9 % 5;
    opt.pb = data[4] / 45;
    if (opt.lc + opt.lp > 4) return false;
    opt.dict_size = data[5] | data[6] << 8 | data[7] << 16 | uint32_t(data[8]) << 24;
    if (opt.dict_size < 4096) opt.dict_size = 4096;
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    uint64_t extSize = sizeKnown ? size : UINT64_MAX;
    opt.ext_size_low = static_cast<uint32_t>(extSize);
    opt.ext_size_high = static_cast<uint32_t>(extSize >> 32);
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    out.assign(sizeKnown ? size + 1 : size, 0);
    size_t inPos = 9, outPos = 0;
    lzma_ret r = lzma_raw_buffer_decode(filters, nullptr, data.data(), &inPos, data.size(), out.data(), &outPos,
                                        out.size());
    out.resize(outPos);
    return r == LZMA_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    bool endMarker = data[0] & 1;
    bool sizeKnown = !(data[0] & 2);
    size_t unpacked = data[1] | data[2] << 8 | (data[3] & 0xFF) << 16;
    std::vector<uint8_t> input(data + 4, data + size);
    // Dictionaries held to 1 MiB with no size to bound ours, and to 16 MiB
    // always: liblzma takes the whole dictionary whatever the size.
    if (input.size() >= 9) {
        uint32_t dictionary = input[5] | input[6] << 8 | input[7] << 16 | uint32_t(input[8]) << 24;
        uint32_t most = sizeKnown ? 1u << 24 : 1u << 20;
        for (int i = 0; dictionary > most && i < 4; ++i) input[5 + i] = static_cast<uint8_t>(most >> (8 * i));
    }
    std::vector<uint8_t> padded(input);
    padded.resize(input.size() + unzip::LzmaInputPadding, 0);

    Sink sink{{}, sizeKnown ? unpacked : size_t(64) << 20};
    unzip::LzmaIo io{padded.data(), padded.data() + input.size(), true, NoRefill, Collect, &sink};
    int r = unzip::LzmaDecode(io, sizeKnown ? int64_t(unpacked) : -1, endMarker);
    if (r != packdefs::ExtractOk && r != packdefs::ExtractBadArchive && r != packdefs::ExtractNoMemory)
        __builtin_trap();
    if (r != packdefs::ExtractOk) return 0;
    if (sizeKnown && sink.Out.size() != unpacked) __builtin_trap();
    std::vector<uint8_t> theirs;
    if (input.size() >= 9 && input[4] < 225 && input[4] % 9 + input[4] / 9 % 5 <= 4) {
        if (!Liblzma(input, sizeKnown, sizeKnown ? unpacked : sink.Out.size() + 1, theirs)) __builtin_trap();
        if (theirs != sink.Out) __builtin_trap();
    }
    return 0;
}
