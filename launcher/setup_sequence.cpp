// The launcher's main sequence.
#include "launcher/setup.h"

#include <atomic>
#include <cstring>

#include "launcher/parallel_extract.h"
#include "launcher/setup_config.h"
#include "launcher/unzipall.h"
#include "platform/launcher_platform.h"
#include "platform/platform.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "unzip/engine_state.h"

namespace setup {

const char ScratchArchiveName[] = "Setup.dat";
const char InstallerName[] = "Setup.exe";

char TargetFolder[TargetFolderSize];

namespace {

constexpr int PackageId = 1;
constexpr uint32_t ModulePathSize = 1040;
// The target folder followed by a file name of the package's root.
constexpr size_t RootPathSize = TargetFolderSize + 16;
static_assert(sizeof ScratchArchiveName <= 16 && sizeof InstallerName <= 16, "root names fit RootPathSize");

// The module's own file name: everything after the last separator (on
// Windows also after a drive colon).
const char* FileNamePart(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == platform::PathSep || (platform::PathSep == '\\' && *p == ':')) name = p + 1;
    return name;
}

// TargetFolder followed by name (one of the package's root names).
void RootPath(const char* name, char (&path)[RootPathSize])
{
    size_t folder = std::strlen(TargetFolder);
    std::memcpy(path, TargetFolder, folder);
    std::memcpy(path + folder, name, std::strlen(name) + 1);
}

// Creates the scratch archive and writes the package into it. The close runs
// even after a failed write; the first failure is raised (and the last-chance
// handler deletes what was written).
void WriteScratchArchive(const char* path, const void* data, uint32_t size)
{
    platform::FileRec scratch;
    platform::AssignFile(scratch, path);
    platform::CreateForWriting(scratch);
    platform::CheckIo();
    int32_t wanted = static_cast<int32_t>(size);
    int32_t written = platform::WriteBlock(scratch, data, wanted);
    int writeError = platform::IoResult();
    if (writeError == 0 && written != wanted) writeError = platform::ErrorWriteFault;
    platform::CloseFile(scratch);
    int closeError = platform::IoResult();
    if (writeError != 0) platform::RaiseIoError(writeError);
    if (closeError != 0) platform::RaiseIoError(closeError);
}

// The question's caption: the packed program's own when it carries one.
const char* g_caption = QuestionCaption;

// What a packed program's configuration makes of this run; a program
// without one keeps the plain launcher's ways.
struct RunMode {
    bool packed = false;
    bool silent = false;  // started with one of its silent switches
    int failure = 1;      // the exit code of every failure
};
RunMode g_mode;

// The failure box: no owner, the question's caption; the exit code it ends
// with. A packed program deletes the run's folder first, and a silent one
// says nothing.
int Fail(const char* text)
{
    if (g_mode.packed && TargetFolder[0]) platform::RemoveRunFolder(TargetFolder);
    if (!g_mode.silent) platform::MessageBox(0, text, g_caption, platform::MbOk | platform::MbIconError);
    return g_mode.failure;
}

// Whether the package read from its hold in the program's file has its
// length and CRC-32: a program cut short or changed has not.
// Stops early, not good, once stop is set.
bool HeldPackageGood(const platform::HeldFile& held, uint64_t length, uint32_t expected, const std::atomic<bool>& stop)
{
    static uint8_t block[1 << 16];
    platform::FileRec file;
    platform::OpenOnHeld(file, held);
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t read = 0;
    int32_t got = 0;
    while (platform::IoResult() == 0 && !stop.load(std::memory_order_relaxed) &&
           (got = platform::ReadBlock(file, block, sizeof block)) > 0) {
        crc = unzip::UpdateCrc32(crc, block, static_cast<size_t>(got));
        read += static_cast<uint64_t>(got);
    }
    bool good = platform::IoResult() == 0 && read == length && ~crc == expected;
    platform::CloseFile(file);
    platform::IoResult();
    return good;
}

// The package's checksum, checked on a thread of its own while the question
// is on screen (or on this one when no thread starts): of the resource's
// bytes, or of the package read in place.
struct ChecksumCheck {
    const void* data;
    uint32_t size;
    uint32_t expected;
    const platform::HeldFile* held;
    uint64_t length;
    std::atomic<bool> stop{false};  // the answer was No: the check is no longer wanted
    bool good = false;
    platform::ThreadHandle thread = 0;

    static void Run(void* check)
    {
        ChecksumCheck& c = *static_cast<ChecksumCheck*>(check);
        c.good = c.held ? HeldPackageGood(*c.held, c.length, c.expected, c.stop) : PackageCrc(c.data, c.size) == c.expected;
    }
    void Start() { thread = platform::StartThread(Run, this); }
    bool Good()
    {
        if (thread) platform::JoinThread(thread);
        else Run(this);
        thread = 0;
        return good;
    }
};

// Whether any of the program's arguments is a configured silent switch.
bool AnySilentArg(const Config& config, const char* const* args, int count)
{
    for (int i = 0; i < count; ++i)
        if (IsSilentArg(config, args[i])) return true;
    return false;
}

bool IsFile(const char* path)
{
    uint32_t attr = platform::GetFileAttributes(path);
    return attr != platform::InvalidFileAttributes && (attr & platform::AttrDirectory) == 0;
}

// A packed program's installer, given the program's own arguments: waited for
// (its exit code returned, the run's folder deleted after) or only started.
int StartPackedInstaller(const Config& config, const char* installer)
{
    const char* parameters = platform::GetArgumentLine();
    uint32_t exitCode = 0;
    int startError = config.Wait ? platform::RunAndWait(installer, parameters, TargetFolder, exitCode)
                                 : platform::ShellExecute(0, nullptr, installer, parameters, TargetFolder,
                                                          platform::SwShowNormal);
    if (startError == platform::ErrorCancelled) {
        // The user declined to let it run (the elevation prompt's No).
        platform::RemoveRunFolder(TargetFolder);
        return ExitCancelled;
    }
    if (startError != 0) {
        char text[FailureTextSize];
        DescribeStartFailure(startError, installer, text, sizeof text);
        return Fail(text);
    }
    if (!config.Wait) return 0;
    platform::RemoveRunFolder(TargetFolder);
    return static_cast<int>(exitCode);
}

// The unpack's progress window and what it last showed. The engine's
// notifications reach it with the command NotifyBase + the thread's number.
constexpr int16_t NotifyBase = 0x100;
struct Unpack {
    platform::Hwnd Window = 0;
    unzipall::ExtractProgress Progress;
    uint32_t Permille = 0;
    const char* Name = nullptr;
};

// Runs on the thread whose entry notifies (on Windows always this one, the window's).
intptr_t UnpackWindowProc(platform::Hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, void* context)
{
    auto& unpack = *static_cast<Unpack*>(context);
    if (message != platform::WmCommand) return 0;
    int id = static_cast<int16_t>(wParam & 0xFFFF);
    if (id == platform::IdCancel) {
        unpack.Progress.Stop();
    } else if (id >= NotifyBase && lParam != 0) {
        unpack.Progress.Notify(id - NotifyBase, *reinterpret_cast<uint16_t*>(lParam));
    }
    return 0;
}

// On this thread while it waits for the workers: the window's messages, then the bar.
void UnpackIdle(void* context)
{
    auto& unpack = *static_cast<Unpack*>(context);
    platform::Message msg;
    while (platform::PeekMessage(msg)) {
        if (platform::IsDialogMessage(unpack.Window, msg)) continue;
        platform::TranslateMessage(msg);
        platform::DispatchMessage(msg);
    }
    uint32_t permille = unpack.Progress.Permille();
    const char* name = unpack.Progress.Current();
    if (permille == unpack.Permille && name == unpack.Name) return;
    platform::ShowProgress(unpack.Window, permille, name != unpack.Name ? name : nullptr);
    unpack.Permille = permille;
    unpack.Name = name;
}

}  // namespace

bool RunFolderFits(const char* folder)
{
    return std::strlen(folder) + sizeof ScratchArchiveName - 1 <= size_t(packdefs::MaxPathChars);
}

void GetTempFolder(char (&folder)[TempPathBufferSize])
{
    uint32_t n = platform::GetTempPath(TempPathBufferSize, folder);
    // A longer path would be cut short, and every file would land elsewhere.
    if (n >= TempPathBufferSize)
        platform::RaiseRuntimeError(platform::ErrorFilenameTooLong, "Temporary folder path too long");
    folder[n] = '\0';
}

int RunSetup()
{
    static char ownCaption[QuestionCaptionRoom];
    static char ownText[QuestionTextRoom];
    g_caption =
        platform::LoadOwnString(QuestionCaptionStringId, ownCaption, sizeof ownCaption) ? ownCaption : QuestionCaption;
    const char* question =
        platform::LoadOwnString(QuestionTextStringId, ownText, sizeof ownText) ? ownText : QuestionText;

    char ownPath[ModulePathSize];
    platform::GetModuleFileName(ownPath, ModulePathSize);
    platform::ModuleHandle module = platform::GetModuleHandle(FileNamePart(ownPath));
    platform::ResourceHandle resource = platform::FindResource(module, PackageId, "ZIP");
    const void* package = platform::LoadResource(module, resource);
    uint32_t packageSize = platform::SizeofResource(module, resource);

    // A packed program's configuration: its arguments, silent switches, wait
    // and checksum. Without one the command line is not read at all.
    Config config;
    bool configGood = true;
    const char* const* args = nullptr;
    int argCount = 0;
    platform::ResourceHandle configResource = platform::FindResource(module, ConfigId, ConfigType);
    if (configResource) {
        g_mode.packed = true;
        g_mode.failure = ExitInstallFailure;
        configGood = ParseConfig(static_cast<const char*>(platform::LoadResource(module, configResource)),
                                 platform::SizeofResource(module, configResource), config);
        args = platform::GetArguments(argCount);
        g_mode.silent = AnySilentArg(config, args, argCount);
        // An error of the run-time library ends it so too, the run's folder
        // (once there is one) deleted.
        platform::SetLastChanceExit(ExitInstallFailure, !g_mode.silent, TargetFolder);
    }
    // A package after the image is read in place, from this program's own file.
    platform::HeldFile own(config.AfterImage ? ownPath : "", static_cast<int64_t>(config.PackageAt),
                           static_cast<int64_t>(config.PackageLength));
    ChecksumCheck check{package, packageSize, config.PackageCrc, config.AfterImage ? &own : nullptr,
                        config.PackageLength};
    if (configGood && config.HaveCrc && !g_mode.silent) check.Start();

    char text[FailureTextSize];
    if (!g_mode.silent &&
        platform::MessageBox(0, question, g_caption, platform::MbYesNo | platform::MbIconQuestion) != platform::IdYes) {
        check.stop = true;
        if (check.thread) check.Good();
        return g_mode.packed ? ExitCancelled : 0;
    }
    // Damage found before anything is written.
    if (!configGood || (config.HaveCrc && !check.Good())) {
        DescribeDamagedDownload(text, sizeof text);
        return Fail(text);
    }

    // A folder of this run's own inside the temporary folder: nothing another
    // program or an earlier run left there is overwritten, started or loaded.
    char temp[TempPathBufferSize];
    GetTempFolder(temp);
    int folderError = platform::ErrorPathNotFound;
    if (temp[0] != '\0') {
        extract::ForceFolder(temp);
        folderError = platform::MakeUniqueFolder(temp, TargetFolder, TargetFolderSize);
    }
    if (folderError == 0 && !RunFolderFits(TargetFolder)) {
        platform::RemoveRunFolder(TargetFolder);
        TargetFolder[0] = '\0';
        folderError = platform::ErrorFilenameTooLong;
    }
    if (folderError != 0) {
        DescribeFolderFailure(folderError, temp, text, sizeof text);
        return Fail(text);
    }
    // What was unpacked is deleted by a packed program: no folder to name.
    const char* shownFolder = g_mode.packed ? "" : TargetFolder;

    // Static: an error raised anywhere below ends the program in the
    // last-chance handler, which deletes the scratch archive by this path.
    static char scratchPath[RootPathSize];
    if (!config.AfterImage) {
        RootPath(ScratchArchiveName, scratchPath);
        platform::DeleteAtLastChance(scratchPath);
    }
    // Static: the window's procedure may still be called while it closes.
    static Unpack unpack;
    // A silent run shows nothing, so nothing can cancel it either.
    if (!g_mode.silent) unpack.Window = platform::OpenProgressWindow(g_caption, &UnpackWindowProc, &unpack);
    if (!config.AfterImage) WriteScratchArchive(scratchPath, package, packageSize);
    unzipall::ExtractReport report;
    // On every core; this thread keeps the window and sums the workers' progress.
    const unzipall::ExtractWatch watch = {static_cast<uint16_t>(unpack.Window), NotifyBase, &unpack.Progress,
                                          &UnpackIdle, &unpack};
    const unzipall::ExtractWatch* shown = unpack.Window ? &watch : nullptr;
    if (config.AfterImage) {
        unzipall::ExtractAllParallel(own, TargetFolder, report, unzipall::DefaultWorkers(), shown);
    } else {
        platform::HeldFile scratch(scratchPath);
        unzipall::ExtractAllParallel(scratch, TargetFolder, report, unzipall::DefaultWorkers(), shown);
    }
    if (!config.AfterImage) {
        platform::DeleteFile(scratchPath);
        platform::DeleteAtLastChance(nullptr);
    }
    platform::CloseProgressWindow(unpack.Window);
    if (unpack.Progress.Stopped()) {
        // Cancelled: nothing of this run stays behind.
        platform::RemoveRunFolder(TargetFolder);
        return ExitCancelled;
    }

    if (report.Entries == 0 || report.Failed != 0 || !report.Complete) {
        DescribeUnpackFailure(report, shownFolder, text, sizeof text);
        return Fail(text);
    }
    // The installer is named by its full path: a bare "Setup.exe" would be
    // searched for elsewhere, such as beside this program.
    char installer[RootPathSize];
    RootPath(InstallerName, installer);
    if (!IsFile(installer)) {
        DescribeMissingInstaller(shownFolder, text, sizeof text);
        return Fail(text);
    }
    if (g_mode.packed) return StartPackedInstaller(config, installer);
    int startError = platform::ShellExecute(0, nullptr, installer, nullptr, TargetFolder, platform::SwShowNormal);
    if (startError != 0) {
        DescribeStartFailure(startError, installer, text, sizeof text);
        return Fail(text);
    }
    return 0;
}

}  // namespace setup
