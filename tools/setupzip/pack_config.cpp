// The launcher's configuration as pack writes it (launcher/setup_config.h
// reads it): the version line, wait, the package's CRC-32, the silent switches.
#include <cstdio>
#include <string>

#include "launcher/setup_config.h"
#include "tools/setupzip/pack.h"
#include "unzip/engine_state.h"

namespace setupzip {

pe::Bytes ConfigResource(const PackOptions& opt, const pe::Bytes& zip, std::string& problem)
{
    problem.clear();
    if (opt.SilentArgs.size() > setup::MaxSilentArgs)
        problem = "at most " + std::to_string(setup::MaxSilentArgs) + " --silent-arg switches";
    for (const std::string& arg : opt.SilentArgs)
        if (arg.empty() || arg.find_first_of("\r\n") != std::string::npos)
            problem = "--silent-arg takes a switch of one line";
    if (!problem.empty()) return pe::Bytes();
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(~unzip::UpdateCrc32(0xFFFFFFFFu, zip.data(), zip.size())));
    std::string text = std::string(setup::ConfigHeader) + "\n";
    text += std::string("wait=") + (opt.Wait ? "yes" : "no") + "\n";
    text += std::string("package-crc32=") + crc + "\n";
    for (const std::string& arg : opt.SilentArgs) text += "silent-arg=" + arg + "\n";
    return pe::Bytes(text.begin(), text.end());
}

}  // namespace setupzip
