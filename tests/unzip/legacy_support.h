// Helpers for the shrink and reduce tests: published digests of the legacy
// archives in tests/fixtures, raw entries taken out of them, hand-made streams and a
// one-entry extraction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packdefs/packdefs.h"
#include "tests/support/test_support.h"

namespace testing_support {

struct ExpectedContent {
    std::string Archive;  // path below tests/fixtures
    std::string Name;     // entry name
    std::string Sha256;
};

// Every line of legacy/SHA256SUMS-by-entry.txt.
std::vector<ExpectedContent> LegacyExpectations();
// The listing real/expected/<archive>.sha256 of a real-world archive.
std::vector<ExpectedContent> RealExpectations(const std::string& archive);

struct Extraction {
    int Result = -100;
    std::string Content;  // empty when the engine deleted the output
};

// Extracts the entry at localOffset of the archive file into a scratch file.
Extraction ExtractOne(const std::string& archivePath, int32_t localOffset);

// Extracts each listed entry whose method is within [lowMethod, highMethod]
// and compares its SHA-256; returns how many entries were compared.
int CheckListedEntries(const std::vector<ExpectedContent>& expected, int lowMethod, int highMethod);

// The entry of a fixture archive with its compressed bytes, method, CRC and
// sizes, ready to be put into a hand-made archive.
ZipEntry RawEntry(const std::string& archive, const std::string& name);

// Writes a one-entry archive to a scratch file and extracts it.
Extraction ExtractBuilt(const ZipEntry& entry);

// Extracts copies of entry cut short at `cuts` places of its data (the
// archive file ends there) and copies with one bit flipped at `flips` places.
// Each must end with a result code; one that claims success must have
// produced the original content.
void DamageSweep(const ZipEntry& entry, int cuts, int flips);

// Extracts entry with a progress window that asks to stop at its first
// report after the start; returns the result and how many reports came.
struct AbortOutcome {
    int Result;
    size_t Reports;
    std::string Content;
};
AbortOutcome ExtractAbortingAtFirstReport(const ZipEntry& entry);

// Fields packed least significant bit first, as the ZIP methods read them.
class BitWriter {
public:
    void Put(uint32_t value, int bits);
    // The bytes written so far, the last one padded with zero bits.
    std::string Bytes() const;
    size_t BitLength() const { return bits_; }

private:
    std::string bytes_;
    size_t bits_ = 0;
};

}  // namespace testing_support
