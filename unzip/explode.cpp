// Decoder of method 6; not written yet.
#include "packdefs/packdefs.h"
#include "unzip/decoders.h"

namespace unzip {

int ExplodeEntry()
{
    return packdefs::ExtractUnsupported;
}

}  // namespace unzip
