// The launcher's allocation functions, in place of the standard library's.
// The launcher is built without exceptions: the library's operator new would
// throw std::bad_alloc where nothing can catch it (and bring the whole
// exception machinery along). Running out of memory ends the program in the
// run-time library's last-chance handler instead, as an uncaught error does.
#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace {

void* Allocate(std::size_t size)
{
    // Every allocation, also of zero bytes, is a distinct object.
    void* block = std::malloc(size != 0 ? size : 1);
    if (!block) platform::RaiseOutOfMemory();
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
