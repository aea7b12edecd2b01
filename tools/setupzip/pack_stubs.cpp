// The stubs pack copies: embedded into setupzip when it was built beside the
// Windows cross compilers (tools/CMakeLists.txt), otherwise installed beside
// it under share/setupzip/.
#include <fstream>
#include <iterator>
#include <string>

#include "platform/launcher_platform.h"
#include "tools/setupzip/pack.h"

// Null pointers when the build had no stub for the architecture.
extern "C" {
extern const unsigned char* const setupzip_stub_i686_begin;
extern const unsigned char* const setupzip_stub_i686_end;
extern const unsigned char* const setupzip_stub_x86_64_begin;
extern const unsigned char* const setupzip_stub_x86_64_end;
}

namespace setupzip {

namespace {

bool ReadInstalledStub(const std::string& arch, pe::Bytes& stub)
{
    char own[4096];
    if (platform::GetModuleFileName(own, sizeof own) == 0) return false;
    std::string path = own;
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return false;
    path = path.substr(0, cut) + "/../share/setupzip/SetupStub-" + arch + ".exe";
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    stub.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !stub.empty();
}

}  // namespace

bool FindStub(const std::string& arch, pe::Bytes& stub)
{
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
    if (arch == "i686") {
        begin = setupzip_stub_i686_begin;
        end = setupzip_stub_i686_end;
    } else if (arch == "x86_64") {
        begin = setupzip_stub_x86_64_begin;
        end = setupzip_stub_x86_64_end;
    }
    if (begin && end > begin) {
        stub.assign(begin, end);
        return true;
    }
    return ReadInstalledStub(arch, stub);
}

}  // namespace setupzip
