// Setup: a GUI program on Windows (no console window), a terminal program on POSIX.
#include "launcher/setup.h"

#if defined(_WIN32) && defined(__GLIBCXX__)
#include <cstdlib>
#include <exception>
#include <new>

// libstdc++'s default handler for an exception that escapes everything
// prints the exception's demangled type to a console that a GUI program does
// not have, and the demangler alone would be a third of the program. Every
// exception of ours is caught by the last-chance handler; this only ends a
// program that is beyond that, as the default handler does after printing.
namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
}  // namespace __gnu_cxx

// How libstdc++ raises its own errors. Its versions throw std::logic_error
// and its kin, whose classes bring a second string implementation along
// (half the program again). These throw the same messages as plain
// std::exceptions, which the last-chance handler shows alike, and running
// out of memory stays std::bad_alloc.
namespace {
class LibraryError : public std::exception {
public:
    explicit LibraryError(const char* what) : what_(what) {}
    const char* what() const noexcept override { return what_; }

private:
    const char* what_;
};
}  // namespace

namespace std {
void __throw_bad_alloc()
{
    throw std::bad_alloc();
}
void __throw_length_error(const char* what)
{
    throw LibraryError(what);
}
void __throw_logic_error(const char* what)
{
    throw LibraryError(what);
}
// Called with a printf format and its values; the format alone says enough.
void __throw_out_of_range_fmt(const char* what, ...)
{
    throw LibraryError(what);
}
}  // namespace std
#endif

int main()
{
    return setup::SetupMain();
}
