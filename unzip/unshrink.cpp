// Decoder of method 1; not written yet.
#include "packdefs/packdefs.h"
#include "unzip/decoders.h"

namespace unzip {

int16_t UnshrinkEntry()
{
    return packdefs::ExtractUnsupported;
}

}  // namespace unzip
