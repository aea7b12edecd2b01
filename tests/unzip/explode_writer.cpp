/*
 * Encodes literals and matches into a list of bits and, in step, appends the bytes they stand for
 * to the expected output. A test sets the code lengths, adds symbols, then asks for the entry;
 * canonical codes are made from the lengths at the first symbol. The tree descriptions go in front
 * of the packed bits, and the entry's CRC and size come from the expected output, not from a
 * decoder. The extract helpers run ExtractEntry on an archive file and return its result with the
 * output's contents.
 */
#include "tests/unzip/explode_writer.h"

#include <gtest/gtest.h>

#include "unzip/unzip.h"

using namespace testing_support;

namespace explode_test {

std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths)
{
    int count[17] = {};
    for (int l : lengths) ++count[l];
    // Symbols of length 0 get no code, so their count must not shift the first code of length 1.
    count[0] = 0;
    uint32_t next[18] = {};
    uint32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
        // Lengths {1, 2, 2} give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, so the codes are 0,
        // 10 and 11 in binary.
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

std::string TreeDescription(const std::vector<int>& lengths)
{
    std::string runs;
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 1;
        while (run < 16 && i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
        // Both nibbles hold a value less one, so lengths must be 1 to 16; sixteen sixes give 0xF5.
        runs += static_cast<char>(((run - 1) << 4) | (lengths[i] - 1));
        i += run;
    }
    return static_cast<char>(runs.size() - 1) + runs;
}

std::vector<int> Lengths(int n, int length) { return std::vector<int>(n, length); }

std::vector<int> DeepLengths64()
{
    std::vector<int> v;
    for (int l = 1; l <= 10; ++l) v.push_back(l);
    // Lengths 1 to 10 leave room for 64 codes of 16 bits; ten of 15 take 20 of those, and 44 of 16
    // fill the rest.
    v.insert(v.end(), 10, 15);
    v.insert(v.end(), 44, 16);
    return v;
}

std::vector<int> DeepLengths256()
{
    std::vector<int> v;
    for (int l = 1; l <= 7; ++l) v.push_back(l);
    v.insert(v.end(), 8, 11);
    v.insert(v.end(), 15, 15);
    v.resize(256, 16);
    return v;
}

ImplodeWriter::ImplodeWriter(bool literalTree, bool bigDictionary)
    : LiteralLengths(256, 8), LengthLengths(64, 6), DistanceLengths(64, 6), literalTree_(literalTree),
      bigDictionary_(bigDictionary)
{
}

uint16_t ImplodeWriter::Flags() const { return static_cast<uint16_t>((bigDictionary_ ? 2 : 0) | (literalTree_ ? 4 : 0)); }

void ImplodeWriter::Bits(uint32_t value, int n)
{
    for (int i = 0; i < n; ++i) bits_.push_back((value >> i) & 1);
}

// Shannon-Fano codes go out complemented, first bit the most significant.
void ImplodeWriter::Code(uint32_t code, int length)
{
    for (int i = length - 1; i >= 0; --i) bits_.push_back(((code >> i) & 1) == 0);
}

void ImplodeWriter::Prepare()
{
    // The codes stay as first made, but Code and Data read the lengths afresh: a length changed
    // after the first symbol would put codes and trees out of step.
    if (!distanceCodes_.empty()) return;
    literalCodes_ = CanonicalCodes(LiteralLengths);
    lengthCodes_ = CanonicalCodes(LengthLengths);
    distanceCodes_ = CanonicalCodes(DistanceLengths);
}

void ImplodeWriter::Literal(uint8_t b)
{
    Prepare();
    Bits(1, 1);
    if (literalTree_)
        Code(literalCodes_[b], LiteralLengths[b]);
    else
        Bits(b, 8);
    expected_ += static_cast<char>(b);
}

void ImplodeWriter::Match(int distance, int length)
{
    if (distance < 1 || distance > (64 << LowBits()) || length < MinMatch() || length > MinMatch() + 318) {
        ADD_FAILURE() << "no code for distance " << distance << ", length " << length;
        return;
    }
    int d = distance - 1;
    int distanceSymbol = d >> LowBits();
    int lengthSymbol = length - MinMatch();
    // Symbol 63 is followed by an extra byte even when that byte is 0, hence -1 for none. With a
    // minimum of 2, length 65 gives extra 0 and length 70 gives 5.
    int extra = -1;
    if (lengthSymbol >= 63) {
        extra = lengthSymbol - 63;
        lengthSymbol = 63;
    }
    Prepare();
    Bits(0, 1);
    Bits(static_cast<uint32_t>(d), LowBits());
    Code(distanceCodes_[distanceSymbol], DistanceLengths[distanceSymbol]);
    Code(lengthCodes_[lengthSymbol], LengthLengths[lengthSymbol]);
    if (extra >= 0) Bits(static_cast<uint32_t>(extra), 8);
    // Positions before the entry's first byte read as zero.
    for (int i = 0; i < length; ++i) {
        // The size is taken anew for each byte, so a match longer than its distance repeats bytes
        // it has just added.
        size_t n = expected_.size();
        expected_ += n >= static_cast<size_t>(distance) ? expected_[n - distance] : '\0';
    }
}

std::string ImplodeWriter::Data() const
{
    std::string out;
    if (!RawTrees.empty()) {
        out = RawTrees;
    } else {
        if (literalTree_) out += TreeDescription(LiteralLengths);
        out += TreeDescription(LengthLengths) + TreeDescription(DistanceLengths);
    }
    unsigned acc = 0;
    int n = 0;
    for (bool b : bits_) {
        acc |= static_cast<unsigned>(b) << n;
        if (++n == 8) {
            out += static_cast<char>(acc);
            acc = 0;
            n = 0;
        }
    }
    if (n) out += static_cast<char>(acc);
    return out;
}

ZipEntry ImplodeWriter::Entry(const std::string& name) const
{
    ZipEntry e;
    e.Name = name;
    e.Data = Data();
    e.Method = 6;
    e.Flags = Flags();
    e.Crc = Crc32(expected_);
    e.UncompressedSize = static_cast<uint32_t>(expected_.size());
    return e;
}

Extraction ExtractSingle(const ZipEntry& entry, uint16_t progressWindow, int16_t progressCommand)
{
    ScratchDir dir;
    std::string archive = dir / "a.zip";
    WriteFile(archive, BuildZip({entry}));
    std::string out = dir / "out.bin";
    Extraction x;
    // Offset 0 is the local header of the only entry.
    x.Result = unzip::ExtractEntry(archive.c_str(), out.c_str(), 0, 0, progressWindow, progressCommand);
    x.OutputKept = FileExists(out);
    x.Output = ReadFile(out);
    return x;
}

Extraction ExtractAt(const std::string& archivePath, int32_t localOffset)
{
    ScratchDir dir;
    std::string out = dir / "out.bin";
    Extraction x;
    x.Result = unzip::ExtractEntry(archivePath.c_str(), out.c_str(), 0, localOffset, 0, 0);
    x.OutputKept = FileExists(out);
    x.Output = ReadFile(out);
    return x;
}

}  // namespace explode_test
