// The launcher's main sequence.
#include "launcher/setup.h"

#include "launcher/unzipall.h"
#include "platform/launcher_platform.h"
#include "platform/platform.h"

namespace setup {

const char QuestionCaption[] = "Corvane's Glimmerwick Setup";
const char QuestionText[] =
    "Setup will now install Corvane's Glimmerwick 3.0 (Registered) to your computer. \r\r"
    "Note: If you are running a previous version of Glimmerwick please close it before continuing.\r\r"
    "Continue Setup?";
const char ScratchArchiveName[] = "Setup.dat";
const char InstallerName[] = "Setup.exe";

std::string TargetFolder;

namespace {

constexpr uint32_t TempPathBufferSize = 1024;
constexpr int ErrorFilenameTooLong = 206;
constexpr int PackageId = 1;

// The module's own file name: everything after the last separator (on
// Windows also after a drive colon).
std::string FileNamePart(const std::string& path)
{
    const char* separators = platform::PathSep == '\\' ? "\\:" : "/";
    size_t cut = path.find_last_of(separators);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Creates (replacing) the scratch archive and writes the package into it.
// The close runs even after a failed write; the first failure is raised.
void WriteScratchArchive(const std::string& path, const void* data, uint32_t size)
{
    platform::FileRec scratch;
    platform::AssignFile(scratch, path.c_str());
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

}  // namespace

std::string GetTempFolder()
{
    char buffer[TempPathBufferSize];
    uint32_t n = platform::GetTempPath(TempPathBufferSize, buffer);
    // A longer path would be cut short, and every file would land elsewhere.
    if (n >= TempPathBufferSize) throw platform::RuntimeError(ErrorFilenameTooLong, "Temporary folder path too long");
    return std::string(buffer, n);
}

void RunSetup()
{
    if (platform::MessageBox(0, QuestionText, QuestionCaption, platform::MbYesNo | platform::MbIconQuestion) !=
        platform::IdYes)
        return;

    std::string ownName = FileNamePart(platform::GetModuleFileName());
    platform::ModuleHandle module = platform::GetModuleHandle(ownName.c_str());
    TargetFolder = GetTempFolder();

    platform::ResourceHandle resource = platform::FindResource(module, PackageId, "ZIP");
    const void* package = platform::LoadResource(module, resource);
    uint32_t packageSize = platform::SizeofResource(module, resource);

    std::string scratchPath = TargetFolder + ScratchArchiveName;
    WriteScratchArchive(scratchPath, package, packageSize);
    unzipall::ExtractAll(scratchPath.c_str(), TargetFolder.c_str());

    platform::DeleteFile(scratchPath.c_str());
    // The installer is named by its full path: a bare "Setup.exe" missing from the
    // temporary folder would be searched for elsewhere, such as beside this program.
    std::string installer = TargetFolder + InstallerName;
    platform::ShellExecute(0, nullptr, installer.c_str(), nullptr, TargetFolder.c_str(), platform::SwShowNormal);
}

}  // namespace setup
