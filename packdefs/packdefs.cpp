#include "packdefs/packdefs.h"

namespace packdefs {

const char* ExtractResultText(int result)
{
    switch (result) {
    case ExtractBusy: return "engine busy";
    case ExtractOk: return "ok";
    case ExtractCrcMismatch: return "CRC-32 mismatch";
    case ExtractWriteFailed: return "cannot write output";
    case ExtractReadFailed: return "compressed data ends early or cannot be read";
    case ExtractBadArchive: return "damaged local header or compressed data";
    case ExtractAborted: return "aborted";
    case ExtractUnsupported: return "unsupported compression method";
    case ExtractEncrypted: return "encrypted entry";
    case ExtractTooLarge: return "entry size beyond what any file can hold: damaged";
    case ExtractSizeMismatch: return "decoded size differs from the declared size";
    case ExtractNoMemory: return "not enough memory for the entry's dictionary";
    case ExtractZip64Missing: return "a size or offset marked for ZIP64 without its ZIP64 field: damaged";
    default: return "unknown result";
    }
}

}  // namespace packdefs
