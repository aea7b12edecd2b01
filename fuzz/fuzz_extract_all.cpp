// A whole archive through the extract-all driver into a scratch folder:
// nothing may be written outside it.
#include "fuzz/fuzz_support.h"
#include "launcher/unzipall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string archive = fuzz_support::WriteInput(data, size, "whole.zip");
    std::string dest = fuzz_support::FreshDestination();
    unzipall::ExtractAll(archive.c_str(), dest.c_str());
    // Only the input, the destination, and what is below the destination may exist in the scratch folder.
    for (const auto& e : std::filesystem::directory_iterator(fuzz_support::Scratch())) {
        auto name = e.path().filename().string();
        if (name != "whole.zip" && name != "dest" && name != "input.zip") __builtin_trap();
    }
    return 0;
}
