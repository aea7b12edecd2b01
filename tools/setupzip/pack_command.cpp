// setupzip pack: options, the source read or zipped, the checks, and the
// program written only when every check has passed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include "platform/win32/win.h"
#else
#include <sys/statvfs.h>
#endif

#include "launcher/setup.h"
#include "launcher/setup_config.h"
#include "pe/pe_image.h"
#include "pe/utf16.h"
#include "platform/console.h"
#include "platform/fault_injection.h"
#include "tools/setupzip/commands.h"
#include "tools/setupzip/pack.h"
#include "tools/setupzip/setupzip.h"
#include "unzip/engine_state.h"
#include "zipread/directory_end.h"

namespace setupzip {

namespace {

namespace fs = std::filesystem;

const char kPackUsage[] =
    "Usage: setupzip pack [-o OUT.exe] [--arch i686|x86_64] [--stub FILE] [--caption TEXT] [--text TEXT]\n"
    "                     [--product NAME] [--company NAME] [--version X.Y.Z.W] [--icon FILE.ico]\n"
    "                     [--method lzma|deflate] [--wait | --no-wait] [--silent-arg ARG]... SOURCE\n"
    "\n"
    "Makes a Windows Setup program that asks its question, unpacks SOURCE (a folder,\n"
    "or a ZIP archive taken as it is) into the temporary folder and starts the\n"
    "Setup.exe at its root. Nothing is written unless every check passes.\n"
    "\n"
    "  -o OUT.exe      the program to write (default: Setup.exe in the current folder)\n"
    "  --arch ARCH     i686 (the default, runs on every Windows) or x86_64\n"
    "  --stub FILE     the launcher without a package to copy, instead of the built-in one\n"
    "  --caption TEXT  the question box's title; --text TEXT its question (\\n: a new line)\n"
    "  --product NAME, --company NAME, --version X.Y.Z.W\n"
    "                  the program's names: its question (unless --caption and --text),\n"
    "                  version information and manifest\n"
    "  --icon FILE.ico the program's icon\n"
    "  --method M      how a folder's files are compressed: deflate (the default, unpacks\n"
    "                  fast) or lzma (a smaller program, slower to unpack); stored where neither shrinks a file\n"
    "  --wait          (the default) the program waits for Setup.exe and what it starts, returns\n"
    "                  its exit code and deletes the unpacked files; --no-wait starts it and ends\n"
    "  --silent-arg ARG  started with ARG (letters in any case), the program shows no question,\n"
    "                  progress or box and reports only through its exit code; repeatable\n"
    "Every argument the program is started with is passed on to Setup.exe. Exit codes:\n"
    "Setup.exe's (with --wait), 1602 cancelled, 1603 failed (the download damaged, say).\n"
    "\n"
    "On a terminal a progress bar shows on stderr. The free space beside OUT.exe is\n"
    "checked first; a scratch package is written there while packing, then removed.\n"
    "The program is ready to sign (osslsigncode sign, or signtool sign). The same\n"
    "inputs give the same bytes; SOURCE_DATE_EPOCH caps the files' times.\n"
    "Exit status: 0 written, 1 the source was refused, 2 usage error, 3 a file cannot be read.\n";

constexpr int ExitRefused = 1;
// Also the status when the output cannot be written, and for the exceptions PackCommand catches.
constexpr int ExitUnreadable = 3;

int PackUsageError(std::ostream& err, const std::string& why)
{
    err << "setupzip pack: " << why << "\n" << "Try 'setupzip pack --help'.\n";
    return ExitUsage;
}

// "\n" becomes a new line and "\\" a backslash; other text stays.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both characters of a pair are consumed together, so an escaped backslash cannot start
        // another escape: backslash, backslash, "n" gives a backslash and an "n", not a new line.
        // A lone backslash at the end is kept.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '\\')) {
            out += text[++i] == 'n' ? '\n' : '\\';
        } else {
            out += text[i];
        }
    }
    return out;
}

// The whole file, read into a buffer of its size (a package may be large:
// a buffer that grows as it reads would hold twice it at times).
bool ReadFile(const fs::path& path, pe::Bytes& data)
{
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (!in || ec) return false;
    data.resize(size);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
    return !in.bad() && static_cast<uint64_t>(in.gcount()) == size;
}

// A folder of our own below the temporary folder, gone with this object.
struct ScratchFolder {
    fs::path Path;
    ScratchFolder()
    {
        std::random_device random;
        fs::path base = fs::temp_directory_path();
        for (int attempt = 0; attempt < 100 && Path.empty(); ++attempt) {
            fs::path candidate = base / ("setupzip-pack-" + std::to_string(random()));
            std::error_code ec;
            // create_directory returns true only when it made the folder itself. A name already
            // taken gives false and another number is tried, so the destructor never removes a
            // folder that somebody else made. After 100 failures the constructor throws, which
            // PackCommand reports.
            if (fs::create_directory(candidate, ec)) Path = candidate;
        }
        if (Path.empty()) throw fs::filesystem_error("no scratch folder", base, std::make_error_code(std::errc::io_error));
    }
    ~ScratchFolder()
    {
        // The error_code form keeps a failed removal from throwing out of a destructor; what
        // cannot be deleted is left behind.
        std::error_code ec;
        fs::remove_all(Path, ec);
    }
    // A copy would delete the folder while the other object still uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

bool IsInside(const fs::path& path, const fs::path& folder)
{
    std::error_code ec;
    // weakly_canonical resolves links and ".." but accepts a path whose end does not exist yet, as
    // is usual for the program to be written.
    fs::path p = fs::weakly_canonical(path, ec);
    fs::path f = fs::weakly_canonical(folder, ec);
    // Compared component by component, not as text: "/a/bc" is not inside "/a/b", but "/a/b/c" is,
    // and so is "/a/b" itself.
    auto mismatch = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return mismatch.first == f.end();
}

// The bytes free to this user in folder; -1 when that cannot be told. A
// write quota of the test builds stands for a smaller disk.
int64_t FreeSpace(const fs::path& folder)
{
    int64_t quota = platform::fault::FreeUnderQuota();
    if (quota >= 0) return quota;
#ifdef _WIN32
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(folder.wstring().c_str(), &available, nullptr, nullptr)) return -1;
    return static_cast<int64_t>(available.QuadPart);
#else
    struct statvfs st;
    if (statvfs(folder.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
#endif
}

std::string Megabytes(uint64_t bytes)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MB", double(bytes) / 1e6);
    return buf;
}

// "" when the folder of the output has room for need bytes, else the refusal.
std::string CheckFreeSpace(const fs::path& output, uint64_t need)
{
    fs::path folder = output.parent_path();
    int64_t free = FreeSpace(folder);
    if (free < 0 || static_cast<uint64_t>(free) >= need) return std::string();
    return folder.u8string() + ": " + Megabytes(static_cast<uint64_t>(free)) + " free, but the program may need up to " +
           Megabytes(need) + " there while it is written; free some space or choose another -o";
}

// A program carries its package as a resource of its image, which the
// launcher maps and reads with 32-bit sizes.
constexpr uint64_t MaxResourcePackage = 0x7FFFFFFF;
// Larger packages go after the image, where nothing is mapped, and the
// launcher reads them in place from its file: the whole image is mapped at
// the start, which for a large resource costs time before the question
// shows and, in a 32-bit process, address space it may not have. Measured
// under 32-bit Wine (bench/large_resource.py): as fast as a small program
// up to 32 MB, 0.2 s later at 64 MB, 0.3 s at 128 MB, 1.8 s at 256 MB, 5 s
// at 512 MB, and from 1 GB the program does not start at all; the 64-bit
// program showed no difference up to 1.5 GB.
constexpr uint64_t AfterImageThreshold = uint64_t{64} << 20;
// After the image a package may be as large as the engine reads.
constexpr uint64_t MaxAfterImagePackage = zipread::LargestPosition;

std::string TooLargeForProgram(uint64_t size)
{
    return "the package comes to " + Megabytes(size) +
           "; a program carries its package in its image, which holds less than 2 GiB (2147.5 MB)";
}

std::string TooLargeForEngine(uint64_t size)
{
    return "the package comes to " + Megabytes(size) + "; Setup reads packages of at most " +
           Megabytes(MaxAfterImagePackage);
}

// Where the package goes: after the image when it is large, or when
// SETUPZIP_PACKAGE_PLACEMENT says so ("after-image" or "resource", for tests
// with small packages).
bool GoesAfterImage(uint64_t size)
{
    const char* forced = std::getenv("SETUPZIP_PACKAGE_PLACEMENT");
    if (forced && std::string(forced) == "after-image") return true;
    if (forced && std::string(forced) == "resource") return false;
    return size > AfterImageThreshold;
}

// The refusal for a package of size bytes where it goes, or "".
std::string PackageSizeProblem(uint64_t size)
{
    if (GoesAfterImage(size)) return size > MaxAfterImagePackage ? TooLargeForEngine(size) : std::string();
    return size > MaxResourcePackage ? TooLargeForProgram(size) : std::string();
}

// The package's CRC-32 and the sum of its 16-bit words, read once from its file.
bool SumPackage(const fs::path& path, PackageAfterImage& package)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> block(1 << 20);
    uint32_t crc = 0xFFFFFFFFu;
    package.Length = 0;
    package.WordSum = 0;
    while (in) {
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
        size_t got = static_cast<size_t>(in.gcount());
        crc = unzip::UpdateCrc32(crc, block.data(), got);
        package.WordSum += pe::SumWords(block.data(), got);  // whole blocks: every one but the last even
        package.Length += got;
        if (platform::InterruptRequested()) return false;
    }
    package.Crc = ~crc;
    return !in.bad();
}

// Writes the program (its image, the package after it, the padding) to out;
// false when a write fails or Ctrl-C came.
bool WriteAfterImage(std::ofstream& out, const pe::Bytes& image, const fs::path& packagePath,
                     const PackageAfterImage& package)
{
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    std::ifstream in(packagePath, std::ios::binary);
    std::vector<char> block(1 << 20);
    uint64_t copied = 0;
    while (out && in && copied < package.Length) {
        in.read(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), package.Length - copied)));
        out.write(block.data(), in.gcount());
        copied += static_cast<uint64_t>(in.gcount());
        if (platform::InterruptRequested()) return false;
    }
    const char zeros[8] = {};
    out.write(zeros, static_cast<std::streamsize>(AfterImageFileEnd(package) - package.At - package.Length));
    return copied == package.Length && out.flush();
}

// Removes the file when it goes (none when the path is empty).
struct RemovedFile {
    fs::path Path;
    ~RemovedFile()
    {
        std::error_code ec;
        if (!Path.empty()) fs::remove(Path, ec);
    }
};

// Ctrl-C, SIGTERM or SIGHUP came: said, and what was written is removed by the caller's scopes.
int Interrupted(std::ostream& err)
{
    int status = ReportInterrupted(err);
    err << "setupzip pack: nothing written\n";
    return status;
}

std::string TakeValue(int argc, const char* const* argv, int& i)
{
    // Moves i onto the value, so that the caller's loop goes on behind it.
    return i + 1 < argc ? argv[++i] : std::string();
}

int Pack(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool showProgress)
{
    PackOptions opt;
    bool sourceGiven = false;
    std::string method;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string* value = nullptr;
        if (arg == "--help" || arg == "-h") {
            out << kPackUsage;
            return ExitOk;
        }
        if (arg == "-o") value = &opt.Output;
        else if (arg == "--arch") value = &opt.Arch;
        else if (arg == "--stub") value = &opt.Stub;
        else if (arg == "--caption") value = &opt.Caption, opt.HaveCaption = true;
        else if (arg == "--text") value = &opt.Text, opt.HaveText = true;
        else if (arg == "--product") value = &opt.Product;
        else if (arg == "--company") value = &opt.Company;
        else if (arg == "--version") value = &opt.Version;
        else if (arg == "--icon") value = &opt.Icon;
        else if (arg == "--method") value = &method;
        else if (arg == "--wait" || arg == "--no-wait") {
            opt.Wait = arg == "--wait";
            continue;
        } else if (arg == "--silent-arg") {
            if (i + 1 >= argc || std::string(argv[i + 1]).empty()) return PackUsageError(err, arg + " needs a value");
            opt.SilentArgs.push_back(argv[++i]);
            continue;
        }
        if (value) {
            if (i + 1 >= argc) return PackUsageError(err, arg + " needs a value");
            *value = TakeValue(argc, argv, i);
            if (value->empty()) return PackUsageError(err, arg + " needs a value");
            continue;
        }
        if (arg == "--") {
            if (i + 2 != argc || sourceGiven) return PackUsageError(err, "one SOURCE, after --");
            opt.Source = argv[++i];
            sourceGiven = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return PackUsageError(err, "unknown option " + arg);
        } else if (sourceGiven) {
            return PackUsageError(err, "one SOURCE only");
        } else {
            opt.Source = arg;
            sourceGiven = true;
        }
    }
    if (!sourceGiven) return PackUsageError(err, "no SOURCE given (a folder or a ZIP archive)");
    if (!opt.Arch.empty() && opt.Arch != "i686" && opt.Arch != "x86_64")
        return PackUsageError(err, "--arch takes i686 or x86_64");
    if (method == "deflate") opt.Method = PackMethod::Deflate;
    else if (method == "lzma") opt.Method = PackMethod::Lzma;
    else if (!method.empty()) return PackUsageError(err, "--method takes lzma or deflate");
    opt.Caption = Unescape(opt.Caption);
    opt.Text = Unescape(opt.Text);
    std::u16string wide;
    for (const std::string* text : {&opt.Caption, &opt.Text, &opt.Product, &opt.Company})
        if (!pe::Utf8ToUtf16(*text, wide)) return PackUsageError(err, "texts must be UTF-8");
    if (opt.Caption.size() >= setup::QuestionCaptionRoom)
        return PackUsageError(err, "--caption is longer than " + std::to_string(setup::QuestionCaptionRoom - 1) + " bytes");
    if (opt.SilentArgs.size() > setup::MaxSilentArgs)
        return PackUsageError(err, "at most " + std::to_string(setup::MaxSilentArgs) + " --silent-arg switches");
    for (const std::string& arg : opt.SilentArgs)
        if (arg.find_first_of("\r\n") != std::string::npos) return PackUsageError(err, "--silent-arg takes one line");
    if (opt.Text.size() >= setup::QuestionTextRoom)
        return PackUsageError(err, "--text is longer than " + std::to_string(setup::QuestionTextRoom - 1) + " bytes");

    fs::path source = fs::absolute(fs::u8path(opt.Source));
    fs::path output = fs::absolute(fs::u8path(opt.Output));
    std::error_code ec;
    bool folder = fs::is_directory(source, ec);
    if (!folder && !fs::is_regular_file(source, ec)) {
        err << "setupzip pack: " << opt.Source << ": no such folder or file\n";
        return ExitUnreadable;
    }
    if (folder ? IsInside(output, source) : fs::equivalent(output, source, ec)) {
        err << "setupzip pack: " << opt.Output << ": the program would be written "
            << (folder ? "into the folder being packed" : "over the archive being packed") << "; choose another -o\n";
        return ExitUsage;
    }
    // Nor over another input, whatever name or link leads to it.
    for (const std::string* input : {&opt.Icon, &opt.Stub}) {
        if (input->empty() || !fs::equivalent(output, fs::absolute(fs::u8path(*input)), ec)) continue;
        err << "setupzip pack: " << opt.Output << ": the program would be written over "
            << (input == &opt.Icon ? "the --icon file" : "the --stub program") << "; choose another -o\n";
        return ExitUsage;
    }
    if (folder && !HaveFolderPacking()) {
        err << "setupzip pack: this build of setupzip cannot pack a folder (it was built without libdeflate); "
               "zip the folder and pack the ZIP archive\n";
        return ExitUsage;
    }
    if (folder && opt.Method == PackMethod::Lzma && !HaveLzmaPacking()) {
        if (!method.empty()) {
            err << "setupzip pack: this build of setupzip cannot write LZMA (it was built without liblzma); "
                   "use --method deflate\n";
            return ExitUsage;
        }
        opt.Method = PackMethod::Deflate;
    }

    pe::Bytes stub;
    std::string arch = opt.Arch.empty() ? "i686" : opt.Arch;
    if (!opt.Stub.empty()) {
        if (!ReadFile(fs::u8path(opt.Stub), stub)) {
            err << "setupzip pack: cannot read the stub " << opt.Stub << "\n";
            return ExitUnreadable;
        }
    } else if (!FindStub(arch, stub)) {
        err << "setupzip pack: this setupzip carries no " << arch << " stub (the launcher without a package).\n"
            << "Build setupzip where the mingw-w64 cross compilers are installed (Debian: g++-mingw-w64-"
            << (arch == "i686" ? "i686" : "x86-64") << "-posix), which embeds the stubs,\n"
            << "or give one with --stub FILE (launcher/SetupStub.exe of a Windows build of this project).\n";
        return ExitUsage;
    }
    pe::Bytes icon;
    if (!opt.Icon.empty() && !ReadFile(fs::u8path(opt.Icon), icon)) {
        err << "setupzip pack: cannot read the icon " << opt.Icon << "\n";
        return ExitUnreadable;
    }

    // Before the source is read: a folder may take minutes to pack.
    std::string problem = CheckPackOptions(opt, icon);
    if (problem.empty() && !opt.Stub.empty()) problem = CheckStub(stub);
    if (!problem.empty()) {
        err << "setupzip pack: " << problem << "\nsetupzip pack: nothing written\n";
        return ExitUsage;
    }

    ScratchFolder scratch;
    PackReport report;
    pe::Bytes zip;
    fs::path checked = source;
    // What lands beside the output besides the package: the stub's and the
    // icon's bytes, the resources' own records.
    uint64_t programExtra = stub.size() + icon.size() + (1u << 20);
    // The folder's archive is written beside the output, never held whole in memory.
    RemovedFile package;
    bool afterImage = false;
    uint64_t size = 0;
    if (folder) {
        package.Path = output;
        package.Path += ".package.partial";
        ZipFolderHooks hooks;
        // A package after the image is copied into the program: both are there at once.
        hooks.BeforeWriting = [&](uint64_t bound) {
            return CheckFreeSpace(output, bound * (GoesAfterImage(bound) ? 2 : 1) + programExtra);
        };
        if (showProgress) hooks.Bar = &err;
        hooks.Stop = [] { return platform::InterruptRequested(); };
        if (ZipFolder(source.u8string(), opt.Method, package.Path.u8string(), report, hooks)) {
            checked = package.Path;
            size = fs::file_size(checked);
            afterImage = GoesAfterImage(size);
            problem = PackageSizeProblem(size);
            if (!problem.empty()) report.Refusals.push_back(problem);
        }
    } else {
        size = fs::file_size(source, ec);
        afterImage = GoesAfterImage(size);
        problem = PackageSizeProblem(size);
        if (!problem.empty()) {
            report.Refusals.push_back(opt.Source + ": " + problem);
        } else {
            problem = CheckFreeSpace(output, size + programExtra);
            if (!problem.empty()) report.Refusals.push_back(problem);
        }
    }
    if (platform::InterruptRequested()) return Interrupted(err);
    // A package carried as a resource is built into the image in memory.
    if (report.Refusals.empty() && !afterImage && !ReadFile(checked, zip)) {
        err << "setupzip pack: cannot read " << (folder ? "back the package " + checked.u8string() : opt.Source) << "\n";
        return ExitUnreadable;
    }
    if (report.Refusals.empty()) CheckPackage(checked.u8string(), (scratch.Path / "entry.tmp").u8string(), report);
    if (platform::InterruptRequested()) return Interrupted(err);
    if (!afterImage) {
        // The package is in memory now, and its file no longer needed beside the program.
        if (!package.Path.empty()) fs::remove(package.Path, ec);
        package.Path.clear();
    }

    pe::Bytes program;
    PackageAfterImage after;
    if (report.Refusals.empty() && afterImage && !SumPackage(checked, after)) {
        if (platform::InterruptRequested()) return Interrupted(err);
        err << "setupzip pack: cannot read " << checked.u8string() << "\n";
        return ExitUnreadable;
    }
    if (report.Refusals.empty()) {
        problem = afterImage ? MakeProgram(stub, after, icon, opt, program, report)
                             : MakeProgram(stub, std::move(zip), icon, opt, program, report);
        if (!problem.empty()) report.Refusals.push_back(problem);
    }
    for (const std::string& warning : report.Warnings) err << "setupzip pack: warning: " << warning << "\n";
    if (!report.Refusals.empty()) {
        for (const std::string& refusal : report.Refusals) err << "setupzip pack: " << refusal << "\n";
        err << "setupzip pack: nothing written\n";
        return ExitRefused;
    }

    if (platform::InterruptRequested()) return Interrupted(err);
    // Written beside its place and renamed, so that a failure leaves no half program.
    fs::path partial = output;
    partial += ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        bool written;
        if (afterImage) {
            written = WriteAfterImage(file, program, checked, after);
        } else {
            file.write(reinterpret_cast<const char*>(program.data()), static_cast<std::streamsize>(program.size()));
            written = static_cast<bool>(file.flush());
        }
        if (!written) {
            file.close();
            fs::remove(partial, ec);
            if (platform::InterruptRequested()) return Interrupted(err);
            err << "setupzip pack: cannot write " << opt.Output << "\n";
            return ExitUnreadable;
        }
    }
    if (platform::InterruptRequested()) {
        fs::remove(partial, ec);
        return Interrupted(err);
    }
    fs::rename(partial, output, ec);
    if (ec) {
        fs::remove(partial, ec);
        err << "setupzip pack: cannot write " << opt.Output << "\n";
        return ExitUnreadable;
    }
    if (afterImage) {
        out << "setupzip pack: wrote " << opt.Output << " (" << AfterImageFileEnd(after) << " bytes, package "
            << after.Length << " bytes after the image)\n";
        return ExitOk;
    }
    out << "setupzip pack: wrote " << opt.Output << " (" << program.size() << " bytes, package " << size
        << " bytes)\n";
    return ExitOk;
}

}  // namespace

int PackCommand(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool showProgress)
{
    // The file system (no temporary folder, a path it cannot take) and memory
    // fail as exceptions here; each ends the command with one line.
    try {
        return Pack(argc, argv, out, err, showProgress);
    } catch (const std::exception& e) {
        err << "setupzip pack: " << e.what() << "\nsetupzip pack: nothing written\n";
        return ExitUnreadable;
    }
}

}  // namespace setupzip
