// POSIX programs are linked with no string resources.
#include "platform/strings.h"

namespace platform {

bool LoadOwnString(uint32_t, char* buffer, size_t size)
{
    if (size > 0) buffer[0] = '\0';
    return false;
}

size_t FoldName(const char* part, size_t length, uint16_t* out, size_t room)
{
    if (length > room) return 0;
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(part[i]);
    return length;
}

}  // namespace platform
