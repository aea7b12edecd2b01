// Command line of setupzip: options, the command, and the archive checks that
// every command begins with.
#include "tools/setupzip/setupzip.h"

#include <cstring>
#include <vector>

#include "launcher/unzipall.h"
#include "packdefs/packdefs.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "tools/setupzip/commands.h"
#include "tools/setupzip/pack.h"
#include "zipread/zipread.h"

#ifndef SETUPZIP_VERSION
#define SETUPZIP_VERSION "unknown"
#endif

namespace setupzip {

namespace {

const char kUsage[] =
    "Usage: setupzip [-q] list ARCHIVE\n"
    "       setupzip [-q] test ARCHIVE\n"
    "       setupzip [-q] extract ARCHIVE [DEST]\n"
    "       setupzip pack [-o OUT.exe] [OPTIONS] SOURCE   (a Setup program; see setupzip pack --help)\n"
    "       setupzip --help | --version\n"
    "\n"
    "  list     show every entry: length, method, size, ratio, date, time, CRC-32, name\n"
    "  test     decode every entry and check its CRC-32; nothing is kept\n"
    "  extract  write the entries below DEST (default: the current folder)\n"
    "  -q       no progress bar and no summary of a good run\n"
    "\n"
    "Entries whose names hold \"..\" are skipped; nothing is written outside DEST.\n"
    "Exit status: 0 all entries good, 1 some entry failed, 2 usage error,\n"
    "3 the archive cannot be opened or is not a ZIP archive.\n";

int UsageError(std::ostream& err, const std::string& why)
{
    err << "setupzip: " << why << "\n" << "Try 'setupzip --help'.\n";
    return ExitUsage;
}

}  // namespace

bool CheckArchive(const std::string& archive, const std::string& shownName, const Options& opt)
{
    std::ostream& err = *opt.Err;
    if (archive.empty()) {
        err << "setupzip: " << shownName << ": cannot make the path absolute\n";
        return false;
    }
    if (archive.size() > static_cast<size_t>(packdefs::MaxPathChars)) {
        err << "setupzip: " << shownName << ": path longer than " << packdefs::MaxPathChars << " characters\n";
        return false;
    }
    if (unzipall::FolderExists(archive.c_str())) {
        err << "setupzip: " << shownName << ": is a folder, not an archive\n";
        return false;
    }
    platform::FileRec file;
    platform::AssignFile(file, archive.c_str());
    platform::OpenForReading(file);
    int code = platform::IoResult();
    if (code != 0) {
        err << "setupzip: cannot open " << shownName << ": " << platform::ErrorText(code) << " (error " << code << ")\n";
        return false;
    }
    platform::CloseFile(file);
    platform::IoResult();
    if (!std::strchr(archive.c_str(), '.')) {
        err << "setupzip: " << shownName << ": not taken as an archive: its path holds no '.'\n";
        return false;
    }
    // Anything may lie in front of the archive (a program, say): it is found
    // from its end record, not from its first bytes.
    packdefs::EntrySearchRec rec;
    std::memset(&rec, 0, sizeof rec);
    int32_t first = zipread::FindFirstEntry(archive.c_str(), rec);
    zipread::CloseEntrySearch(rec);
    if (first == zipread::WalkNoArchive) {
        err << "setupzip: " << shownName << ": not a ZIP archive: no end of central directory record found\n";
        return false;
    }
    if (first == zipread::WalkBroken || first == zipread::WalkTooLarge) {
        err << "setupzip: " << shownName << ": " << zipread::WalkResultText(first) << "\n";
        return false;
    }
    return true;  // an entry, or an archive without entries
}

int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool showProgress)
{
    if (argc > 1 && std::string(argv[1]) == "pack") return PackCommand(argc - 1, argv + 1, out, err);
    Options opt;
    opt.Out = &out;
    opt.Err = &err;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return ExitOk;
        }
        if (arg == "--version") {
            out << "setupzip " << SETUPZIP_VERSION << "\n";
            return ExitOk;
        }
        if (arg == "-q" || arg == "--quiet") {
            opt.Quiet = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) words.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError(err, "unknown option " + arg);
        } else {
            words.push_back(arg);
        }
    }
    opt.ShowProgress = showProgress && !opt.Quiet;
    if (words.empty()) return UsageError(err, "no command given");
    const std::string& command = words[0];
    bool extract = command == "extract";
    if (command != "list" && command != "test" && !extract) return UsageError(err, "unknown command " + command);
    if (words.size() < 2) return UsageError(err, command + " needs an archive");
    if (words.size() > (extract ? 3u : 2u)) return UsageError(err, "too many arguments for " + command);

    // The engine changes the current folder while it makes folders, so every
    // path it gets is absolute.
    const std::string& shownName = words[1];
    std::string archive = platform::FullPath(shownName);
    if (!CheckArchive(archive, shownName, opt)) return ExitBadArchive;
    if (command == "list") return ListArchive(archive, shownName, opt);
    if (!extract) return ExtractArchive(archive, shownName, std::string(), opt);

    std::string destination = platform::FullPath(words.size() == 3 ? words[2] : std::string("."));
    if (destination.empty()) {
        err << "setupzip: cannot make the destination path absolute\n";
        return ExitUsage;
    }
    if (destination.back() != platform::PathSep) destination += platform::PathSep;
    return ExtractArchive(archive, shownName, destination, opt);
}

}  // namespace setupzip
