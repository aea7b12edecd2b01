// A small imploder for hand-made test streams: tree descriptions, then
// flagged literals and matches coded with the complemented canonical codes
// of the trees. It also keeps the output a correct decoder must produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packdefs/packdefs.h"
#include "tests/support/test_support.h"

namespace explode_test {

// Canonical codes for the lengths (shorter codes first, then by symbol).
std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths);

// Byte-aligned tree description: a count byte, then runs of up to 16 equal lengths.
std::string TreeDescription(const std::vector<int>& lengths);

// Repeats length n times.
std::vector<int> Lengths(int n, int length);
// A complete 64-symbol code with one code of each length 1 to 10, ten of 15
// and forty-four of 16: sub-tables at every level, and 16-bit codes.
std::vector<int> DeepLengths64();
// A complete 256-symbol code: one code of each length 1 to 7, eight of 11,
// fifteen of 15 and 226 of 16.
std::vector<int> DeepLengths256();

class ImplodeWriter {
public:
    ImplodeWriter(bool literalTree, bool bigDictionary);

    std::vector<int> LiteralLengths;   // 256 lengths; default all 8
    std::vector<int> LengthLengths;    // 64 lengths; default all 6
    std::vector<int> DistanceLengths;  // 64 lengths; default all 6
    std::string RawTrees;              // when set, replaces the descriptions made from the lengths

    uint16_t Flags() const;
    int MinMatch() const { return literalTree_ ? 3 : 2; }
    int LowBits() const { return bigDictionary_ ? 7 : 6; }

    void Literal(uint8_t b);
    // distance 1 to 4096/8192; length MinMatch() to MinMatch() + 318.
    void Match(int distance, int length);
    // Plain bits, least significant first (for streams the coder would not make).
    void Bits(uint32_t value, int n);

    // The compressed data so far, padded to a whole byte with zero bits.
    std::string Data() const;
    size_t BitsWritten() const { return bits_.size(); }
    const std::string& Expected() const { return expected_; }

    // An entry for BuildZip with method, flags, CRC and sizes of the expected output.
    testing_support::ZipEntry Entry(const std::string& name = "e.bin") const;

private:
    void Code(uint32_t code, int length);
    void Prepare();  // codes from the lengths, fixed at the first symbol
    std::vector<uint32_t> literalCodes_, lengthCodes_, distanceCodes_;
    bool literalTree_;
    bool bigDictionary_;
    std::vector<bool> bits_;
    std::string expected_;
};

struct Extraction {
    int Result;
    std::string Output;  // empty when the engine deleted the file
    bool OutputKept;
};

// Builds a one-entry archive, writes it to a scratch folder and extracts the entry.
Extraction ExtractSingle(const testing_support::ZipEntry& entry, uint16_t progressWindow = 0,
                         int16_t progressCommand = 0);
// Extracts the entry whose local header is at localOffset of an archive file on disk.
Extraction ExtractAt(const std::string& archivePath, int32_t localOffset);

}  // namespace explode_test
