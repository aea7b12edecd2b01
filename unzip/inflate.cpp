// Decoder of method 8; not written yet.
#include "packdefs/packdefs.h"
#include "unzip/decoders.h"

namespace unzip {

int InflateEntry()
{
    return packdefs::ExtractUnsupported;
}

}  // namespace unzip
