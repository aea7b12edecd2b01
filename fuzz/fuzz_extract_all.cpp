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
    for (const char* command : {"list", "extract"}) {
        const char* argv[] = {"setupzip", "-q", command, archive.c_str(), toolDest.c_str()};
        int status = setupzip::Run(command[0] == 'e' ? 5 : 4, argv, out, err, false);
        if (status < setupzip::ExitOk || status > setupzip::ExitBadArchive || status == setupzip::ExitUsage)
            __builtin_trap();
    }
    fuzz_support::CheckContained({"dest", "tool"}, {"whole.zip"});
    return 0;
}
