// A whole archive through the extract-all driver and through setupzip list
// and extract: no crash, and nothing written outside the destination.
// (setupzip test decodes as extract does; the soak covers it.)
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "launcher/unzipall.h"
#include "tools/setupzip/setupzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string archive = fuzz_support::WriteInput(data, size, "whole.zip");
    std::string dest = fuzz_support::FreshDestination("dest");
    unzipall::ExtractAll(archive.c_str(), dest.c_str());

    std::string toolDest = fuzz_support::FreshDestination("tool");
    std::ostringstream out, err;
    const char* list[] = {"setupzip", "-q", "list", archive.c_str()};
    const char* extract[] = {"setupzip", "-q", "extract", "-o", "-d", toolDest.c_str(), archive.c_str()};
    for (int status : {setupzip::Run(4, list, out, err, false), setupzip::Run(7, extract, out, err, false)}) {
        if (status != setupzip::ExitOk && status != setupzip::ExitEntriesFailed && status != setupzip::ExitBadArchive &&
            status != setupzip::ExitWriteFailed)
            __builtin_trap();
    }
    fuzz_support::CheckContained({"dest", "tool"}, {"whole.zip"});
    return 0;
}
