#include "tools/setupzip/messages.h"

#include <cstdio>

#include "packdefs/packdefs.h"

namespace setupzip {

namespace {

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kMethodAes = 99;

}  // namespace

const char* MethodWords(uint16_t method)
{
    switch (method) {
    case 0: return "stored";
    case 1: return "shrink";
    case 2: return "reduce-1";
    case 3: return "reduce-2";
    case 4: return "reduce-3";
    case 5: return "reduce-4";
    case 6: return "implode";
    case 7: return "tokenizing";
    case 8: return "deflate";
    case 9: return "deflate64";
    case 10: return "PKWARE DCL implode";
    case 12: return "bzip2";
    case 14: return "LZMA";
    case 16: return "IBM z/OS CMPSC";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 20:
    case 93: return "zstd";
    case 94: return "MP3";
    case 95: return "xz";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES encryption";
    default: return "unknown";
    }
}

namespace {

std::string Hex(uint32_t v)
{
    // Zero padded to eight digits, so 0x1A2B reads "00001a2b"; the 32-bit value leaves room to
    // spare in the buffer.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08lx", static_cast<unsigned long>(v));
    return buf;
}

}  // namespace

std::string EntryProblem(const packdefs::ArchiveEntry& e, int result, uint32_t crcFound, uint64_t decoded)
{
    using namespace packdefs;
    switch (result) {
    case ExtractCrcMismatch:
        return "CRC-32 mismatch: the archive says " + Hex(e.Crc) + ", the data gives " + Hex(crcFound);
    case ExtractSizeMismatch:
        // Decoding stops just past the declared size: a longer entry is not decoded to its end.
        return "size differs from the directory's: " + std::to_string(e.UncompressedSize) +
               " bytes declared, " + (decoded > e.UncompressedSize ? "more" : std::to_string(decoded)) +
               " decoded";
    case ExtractReadFailed: return "the compressed data ends early (archive cut short?)";
    case ExtractBadArchive:
        return "damaged (the local header is missing or disagrees with the directory, or the compressed data is "
               "malformed)";
    case ExtractAborted: return "interrupted";
    case ExtractUnsupported:
    case ExtractEncrypted:
        if (e.Method == kMethodAes) return "encrypted (AES); encrypted entries are not supported";
        if (e.Flags & kFlagStrongEncryption)
            return "encrypted (strong encryption); encrypted entries are not supported";
        if (result == ExtractEncrypted || (e.Flags & kFlagEncrypted))
            return "encrypted (traditional PKWARE encryption); encrypted entries are not supported";
        return "compression method " + std::to_string(e.Method) + " (" + MethodWords(e.Method) + ") is not supported";
    case ExtractBusy: return "the engine is busy";
    default: return ExtractResultText(result);
    }
}

}  // namespace setupzip
