// setupzip pack: a publisher's Setup program from a folder or a ZIP archive,
// made from a launcher without a package (a stub) on any system.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pe/bytes.h"

namespace setupzip {

// The whole command; argv[0] is "pack". Exit statuses as setupzip's.
int PackCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// How pack compresses a folder's files.
enum class PackMethod { Deflate, Lzma };

struct PackOptions {
    std::string Output = "Setup.exe";
    std::string Arch;  // "i686", "x86_64", or empty: the stub's, else i686
    std::string Stub;
    bool HaveCaption = false, HaveText = false;
    std::string Caption, Text;  // UTF-8
    std::string Product, Company, Version;
    std::string Icon;
    std::string Source;
    // Deflate: on an installer-like tree LZMA made the program 9% smaller
    // but took six times as long to unpack, more than the download it saves.
    PackMethod Method = PackMethod::Deflate;
    // The launcher waits for the installer and returns its exit code (else
    // starts it and ends); started with any of SilentArgs it shows nothing.
    bool Wait = true;
    std::vector<std::string> SilentArgs;
};

// What the checks found: refusals (each "<entry>: <reason>") stop the packing,
// warnings do not.
struct PackReport {
    std::vector<std::string> Refusals;
    std::vector<std::string> Warnings;
};

// Why a name the package holds (folders separated by "/") would be skipped or
// refused by Setup on Windows; empty when it is fine.
std::string PackageNameProblem(const std::string& name);

// Checks the ZIP archive at path (absolute) as a Setup package: readable,
// Setup.exe at its root, every entry decodable by the engine with its CRC,
// names Setup takes as they are, and the path lengths (a warning).
// scratchFile: where each entry is decoded, deleted after.
void CheckPackage(const std::string& path, const std::string& scratchFile, PackReport& report);

// The ZIP archive of a folder, as pack writes it, its files compressed with
// method on every processor. False (with refusals in report) when the folder
// cannot be packed; never available without libdeflate, LZMA only with liblzma.
bool HaveFolderPacking();
bool HaveLzmaPacking();
bool ZipFolder(const std::string& folder, PackMethod method, pe::Bytes& zip, PackReport& report);

// The launcher's configuration resource (SETUPCFG/1) for the options and
// the package zip; "" into problem, or why the options cannot be written.
pe::Bytes ConfigResource(const PackOptions& opt, const pe::Bytes& zip, std::string& problem);

// The stub built with this setupzip for arch ("i686" or "x86_64"); false when
// there is none.
bool FindStub(const std::string& arch, pe::Bytes& stub);

// The stub with zip as its package and the options' texts, version information
// and icon: "" or why not. Notes for the user go into report.Warnings.
std::string MakeProgram(const pe::Bytes& stub, const pe::Bytes& zip, const pe::Bytes& icon,
                        const PackOptions& opt, pe::Bytes& program, PackReport& report);

}  // namespace setupzip
