// SHA-256 (FIPS 180-4), for comparing extracted entries with published digests.
#pragma once

#include <string>

namespace testing_support {

// Lower-case hex digest of data.
std::string Sha256Hex(const std::string& data);

}  // namespace testing_support
