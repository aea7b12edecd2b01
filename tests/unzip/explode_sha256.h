// SHA-256 for the explode tests: the fixtures' expected contents are given as
// SHA-256 digests.
#pragma once

#include <string>

namespace explode_test {

// Lower-case hex digest of data.
std::string Sha256Hex(const std::string& data);

}  // namespace explode_test
