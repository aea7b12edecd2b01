// Helpers for inflate tests: run InflateEntry on a raw deflate stream with the
// engine set up as ExtractEntry sets it up, and write deflate streams bit by bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/unzip/file_rec_sink.h"
#include "unzip/decoders.h"
#include "unzip/engine_state.h"

namespace inflate_test {

struct InflateRun {
    int Result;
    std::string Output;  // what reached the output file
    uint32_t Crc;
    int32_t PackedRead;
    int16_t InputPos;
    uint32_t BitBuf;
    uint8_t BitCount;
    uint16_t WinPos;
    bool InputExhausted;
};

// Decodes raw as one entry whose compressed data is all of raw and nothing after it.
inline InflateRun RunInflate(const std::string& raw, const testing_support::ScratchDir& dir,
                             uint16_t progressWindow = 0, int16_t progressCommand = 0)
{
    using namespace unzip;
    EngineStateRec& s = EngineState;
    std::string in = dir / "in.deflate";
    std::string out = dir / "out.bin";
    testing_support::WriteFile(in, raw);
    s.OutWindow = new uint8_t[OutWindowSize]();
    platform::AssignFile(s.ArchiveFile, in.c_str());
    platform::OpenForReading(s.ArchiveFile);
    EXPECT_EQ(0, platform::IoResult());
    FileRecSink sink;
    s.Output = &sink;
    platform::AssignFile(sink.File, out.c_str());
    platform::CreateForWriting(sink.File);
    EXPECT_EQ(0, platform::IoResult());
    s.PackedSize = static_cast<int32_t>(raw.size());
    s.PackedRead = 0;
    s.AbortRequested = false;
    s.InputExhausted = false;
    s.ProgressWindow = progressWindow;
    s.ProgressCommand = progressCommand;
    s.LastPercent = 0;
    s.CrcValue = 0xFFFFFFFFu;
    InflateRun r;
    r.Result = InflateEntry();
    r.Crc = ~s.CrcValue;
    r.PackedRead = s.PackedRead;
    r.InputPos = s.InputPos;
    r.BitBuf = s.BitBuf;
    r.BitCount = s.BitCount;
    r.WinPos = s.WinPos;
    r.InputExhausted = s.InputExhausted;
    platform::CloseFile(s.ArchiveFile);
    platform::CloseFile(sink.File);
    platform::IoResult();
    s.Output = nullptr;
    delete[] s.OutWindow;
    s.OutWindow = nullptr;
    r.Output = testing_support::ReadFile(out);
    return r;
}

// Fields go least significant bit first; Huffman codes most significant bit first.
class BitWriter {
public:
    void Bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) Push((value >> i) & 1);
    }
    void Code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i) Push((code >> i) & 1);
    }
    void AlignToByte()
    {
        while (used_ != 0) Push(0);
    }
    void Byte(uint8_t b) { Bits(b, 8); }
    // A stored block: header, alignment, LEN and NLEN as given, the bytes.
    void StoredBlock(bool final, const std::string& bytes, uint16_t len, uint16_t nlen)
    {
        Bits(final ? 1 : 0, 1);
        Bits(0, 2);
        AlignToByte();
        Bits(len, 16);
        Bits(nlen, 16);
        for (char ch : bytes) Byte(static_cast<uint8_t>(ch));
    }
    std::string Finish()
    {
        AlignToByte();
        return bytes_;
    }

    // Fixed-code symbols.
    void FixedLiteral(int v)
    {
        if (v < 144) Code(0x30 + v, 8);
        else if (v < 256) Code(0x190 + v - 144, 9);
        else if (v < 280) Code(v - 256, 7);
        else Code(0xC0 + v - 280, 8);
    }
    void FixedDistance(int code) { Code(code, 5); }

private:
    void Push(uint32_t bit)
    {
        if (used_ == 0) bytes_.push_back('\0');
        bytes_.back() = static_cast<char>(bytes_.back() | (bit << used_));
        used_ = (used_ + 1) & 7;
    }
    std::string bytes_;
    int used_ = 0;
};

// Canonical codes of RFC 1951 for the given lengths.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths)
{
    int count[17] = {}, next[17] = {};
    for (int l : lengths) count[l]++;
    count[0] = 0;
    for (int b = 1, c = 0; b <= 16; ++b) {
        c = (c + count[b - 1]) << 1;
        next[b] = c;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t v = 0; v < lengths.size(); ++v)
        if (lengths[v]) codes[v] = static_cast<uint32_t>(next[lengths[v]]++);
    return codes;
}

// A dynamic block header. The code-length symbols are given as (symbol, extra
// value) pairs; empty means the lengths one by one, without repeats. The
// code-length code gives 0-15 five bits, 16 two, 17 and 18 three.
struct DynamicCodes {
    std::vector<int> Literal, Distance;
    std::vector<uint32_t> LiteralCodes, DistanceCodes;
};

inline DynamicCodes DynamicHeader(BitWriter& w, bool final, const std::vector<int>& literal,
                                  const std::vector<int>& distance,
                                  std::vector<std::pair<int, int>> clSymbols = {})
{
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<int> cl(19, 5);
    cl[16] = 2;
    cl[17] = cl[18] = 3;
    std::vector<uint32_t> clCodes = CanonicalCodes(cl);
    w.Bits(final ? 1 : 0, 1);
    w.Bits(2, 2);
    w.Bits(static_cast<uint32_t>(literal.size() - 257), 5);
    w.Bits(static_cast<uint32_t>(distance.size() - 1), 5);
    w.Bits(15, 4);
    for (int j = 0; j < 19; ++j) w.Bits(static_cast<uint32_t>(cl[order[j]]), 3);
    if (clSymbols.empty()) {
        for (int l : literal) clSymbols.push_back({l, 0});
        for (int l : distance) clSymbols.push_back({l, 0});
    }
    for (auto [sym, extra] : clSymbols) {
        w.Code(clCodes[sym], cl[sym]);
        if (sym == 16) w.Bits(static_cast<uint32_t>(extra), 2);
        if (sym == 17) w.Bits(static_cast<uint32_t>(extra), 3);
        if (sym == 18) w.Bits(static_cast<uint32_t>(extra), 7);
    }
    return {literal, distance, CanonicalCodes(literal), CanonicalCodes(distance)};
}

inline void DynamicSymbol(BitWriter& w, const std::vector<int>& lengths, const std::vector<uint32_t>& codes, int v)
{
    w.Code(codes[v], lengths[v]);
}

}  // namespace inflate_test
