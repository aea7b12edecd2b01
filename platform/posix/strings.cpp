// POSIX programs are linked with no string resources.
#include "platform/strings.h"

namespace platform {

bool LoadOwnString(uint32_t, char* buffer, size_t size)
{
    if (size > 0) buffer[0] = '\0';
    return false;
}

}  // namespace platform
