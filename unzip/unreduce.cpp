// Decoder of methods 2 to 5; not written yet.
#include "packdefs/packdefs.h"
#include "unzip/decoders.h"

namespace unzip {

int UnreduceEntry(uint16_t)
{
    return packdefs::ExtractUnsupported;
}

}  // namespace unzip
