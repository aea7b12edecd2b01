// The running program's own string resources, for texts that a publisher
// may put into a packed Setup program (setupzip pack --caption/--text).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The string resource id of the running program, as UTF-8 and terminated,
// into buffer; false (and empty text) when there is none, it is empty or it
// does not fit. POSIX programs carry no string resources: always false.
bool LoadOwnString(uint32_t id, char* buffer, size_t size);

}  // namespace platform
