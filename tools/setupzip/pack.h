// setupzip pack: a publisher's Setup program from a folder or a ZIP archive,
// made from a launcher without a package (a stub) on any system.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pe/bytes.h"

namespace setupzip {

// The whole command; argv[0] is "pack". Exit statuses as setupzip's. The
// progress bar goes to err when showProgress.
int PackCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool showProgress = false);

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

// The name as Windows compares names (its case folding), UTF-8.
std::string WindowsKey(const std::string& name);

// Refusals for names (as PackageNameProblem takes them) that are one on
// Windows (case aside, or a file where another entry has a folder), and for
// the name Setup gives its scratch copy of the package, at the root.
void CheckWindowsNames(const std::vector<std::string>& names, PackReport& report);

// Checks the ZIP archive at path (absolute) as a Setup
// package, with the launcher's own reader and engine: the whole central
// directory readable, Setup.exe at its root, no entries sharing data, local
// records that agree with the central ones, every entry decodable with its
// CRC, names Setup and Windows take as they are, and the path lengths (a
// warning). scratchFile: where each entry is decoded, deleted after.
void CheckPackage(const std::string& path, const std::string& scratchFile, PackReport& report);

// What ZipFolder asks and shows while it writes.
struct ZipFolderHooks {
    // Once the folder was read, before anything is written, with an upper
    // bound of the archive's size: "" to go on, or why not (a refusal).
    std::function<std::string(uint64_t archiveBound)> BeforeWriting;
    // A progress bar here (files, bytes, rate, time left) when not null.
    std::ostream* Bar = nullptr;
    unsigned Workers = 0;  // threads compressing; 0: one per processor
    // Asked after each piece written: true stops the writing, and ZipFolder
    // returns false with no refusal of its own.
    std::function<bool()> Stop;

};

// Writes the ZIP archive of a folder to the file zipPath, as pack writes it,
// its files compressed with method on every processor. False (with refusals
// in report) when the folder cannot be packed, and then zipPath may hold a
// part: its caller removes it. Failures to write are thrown. Never available
// without libdeflate, LZMA only with liblzma.
bool HaveFolderPacking();
bool HaveLzmaPacking();
bool ZipFolder(const std::string& folder, PackMethod method, const std::string& zipPath, PackReport& report,
               const ZipFolderHooks& hooks = {});

// A package that goes after the program image, in the program's file: its
// place there, its length, and what the file's checks need of its bytes.
struct PackageAfterImage {
    uint64_t At = 0;      // the file position (MakeProgram sets it)
    uint64_t Length = 0;
    uint32_t Crc = 0;     // CRC-32
    uint64_t WordSum = 0; // its 16-bit words summed, for the PE checksum (pe::SumWords)
};

// The launcher's configuration resource (SETUPCFG/1) for the options and
// the package zip; "" into problem, or why the options cannot be written.
pe::Bytes ConfigResource(const PackOptions& opt, const pe::Bytes& zip, std::string& problem);
// The same for a package of that CRC-32, carried as the resource (after:
// null) or after the image.
pe::Bytes ConfigResource(const PackOptions& opt, uint32_t crc, const PackageAfterImage* after, std::string& problem);

// The stub built with this setupzip for arch ("i686" or "x86_64"); false when
// there is none.
bool FindStub(const std::string& arch, pe::Bytes& stub);

// "" when stub is one of the launcher stubs (their marker resource), a
// program pack made from one included; else why not.
std::string CheckStub(const pe::Bytes& stub);

// The options as the packed program must hold them: the question's texts,
// the version information's 16-bit lengths, the icon file. "" or why not.
std::string CheckPackOptions(const PackOptions& opt, const pe::Bytes& icon);

// The stub with zip as its package and the options' texts, version information
// and icon: "" or why not. Notes for the user go into report.Warnings.
std::string MakeProgram(const pe::Bytes& stub, const pe::Bytes& zip, const pe::Bytes& icon,
                        const PackOptions& opt, pe::Bytes& program, PackReport& report);
// The same taking zip's bytes, so that the package is held once.
std::string MakeProgram(const pe::Bytes& stub, pe::Bytes&& zip, const pe::Bytes& icon,
                        const PackOptions& opt, pe::Bytes& program, PackReport& report);
// The same with the package after the image: program is the file up to the
// package, which the caller writes after it (and nothing after the package
// but up to 7 zero bytes that end the file on an 8-byte boundary, where a
// signature goes: AfterImageFileEnd); the PE checksum already counts it.
std::string MakeProgram(const pe::Bytes& stub, PackageAfterImage& package, const pe::Bytes& icon,
                        const PackOptions& opt, pe::Bytes& program, PackReport& report);
inline uint64_t AfterImageFileEnd(const PackageAfterImage& package)
{
    return (package.At + package.Length + 7) / 8 * 8;
}

}  // namespace setupzip
