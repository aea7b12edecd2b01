// The launcher's configuration as pack writes it (launcher/setup_config.h
// reads it): wait, the package's CRC-32, the silent switches.
#include <string>

#include "launcher/setup_config.h"
#include "tools/setupzip/pack.h"
#include "unzip/unzip.h"

namespace setupzip {

// Builds the launcher's configuration record: magic, flags, switch count, a zero byte, the CRC, an
// optional package placement, then the switches. This overload computes the CRC from a zip in
// memory and hands it to the other, which checks the switches and lays out the bytes. A refused
// switch gives an empty result and a message in problem.
pe::Bytes ConfigResource(const PackOptions& opt, const pe::Bytes& zip, std::string& problem)
{
    return ConfigResource(opt, ~unzip::UpdateCrc32(0xFFFFFFFFu, zip.data(), zip.size()), nullptr, problem);
}

pe::Bytes ConfigResource(const PackOptions& opt, uint32_t crc, const PackageAfterImage* after, std::string& problem)
{
    problem.clear();
    if (opt.SilentArgs.size() > setup::MaxSilentArgs)
        problem = "at most " + std::to_string(setup::MaxSilentArgs) + " --silent-arg switches";
    // NUL ends each switch in the record, so one inside would split it; the length 3 keeps NUL in
    // the searched set.
    for (const std::string& arg : opt.SilentArgs)
        if (arg.empty() || arg.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            problem = "--silent-arg takes a switch of one line";
    if (!problem.empty()) return pe::Bytes();
    pe::Bytes config(setup::ConfigMagic, setup::ConfigMagic + 5);
    config.push_back(static_cast<uint8_t>((opt.Wait ? setup::ConfigWait : 0) | setup::ConfigHaveCrc |
                                          (after ? setup::ConfigAfterImage : 0)));
    config.push_back(static_cast<uint8_t>(opt.SilentArgs.size()));
    config.push_back(0);
    // Lowest byte first: 0x12345678 becomes 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) config.push_back(static_cast<uint8_t>(crc >> shift));
    if (after) {
        // At must come first: BuildProgram reads it back from just after the header.
        for (uint64_t field : {after->At, after->Length})
            for (int shift = 0; shift < 64; shift += 8) config.push_back(static_cast<uint8_t>(field >> shift));
    }
    for (const std::string& arg : opt.SilentArgs) {
        config.insert(config.end(), arg.begin(), arg.end());
        config.push_back(0);
    }
    return config;
}

}  // namespace setupzip
