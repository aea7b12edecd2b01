// The launcher's arguments handed on to the installer as one command line
// tail, quoted so that the installer's CommandLineToArgvW (or C run-time)
// reads back exactly the arguments given.
#pragma once

#include <cstddef>

namespace setup {

// The arguments, each quoted where it needs it and separated by one blank,
// into out (new[], terminated; empty text for none).
char* JoinArguments(const char* const* args, int count);

}  // namespace setup
