/*
 * Readies an archive for a command: standard input can be spooled to a temporary file, and a path
 * is checked and opened into the caller's zipread::Archive. A failure comes back as false or an
 * empty path with its reason on err; an interrupt is only flagged. The spooled file lives as long
 * as its SpooledInput, which must outlast every use of the path.
 */
#include "tools/setupzip/archive.h"

#include <cstring>
#include <memory>

#include "extract/folders.h"
#include "packdefs/packdefs.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "tools/setupzip/terminal_text.h"
#include "zipread/zipread.h"

namespace setupzip {

bool IsFolderEntry(const packdefs::ArchiveEntry& e)
{
    // The length test keeps an empty name from being read at index -1.
    size_t length = std::strlen(e.Name);
    return length > 0 && e.Name[length - 1] == platform::PathSep;
}

bool CheckArchive(const std::string& archive, const std::string& shownName, std::ostream& err, zipread::Archive& zip)
{
    std::string shown = EscapeText(shownName);
    if (archive.empty()) {
        err << "setupzip: " << shown << ": cannot make the path absolute\n";
        return false;
    }
    if (archive.size() > static_cast<size_t>(packdefs::MaxPathChars)) {
        err << "setupzip: " << shown << ": path longer than " SETUP_MAX_PATH_TEXT "\n";
        return false;
    }
    if (extract::FolderExists(archive.c_str())) {
        err << "setupzip: " << shown << ": is a folder, not an archive\n";
        return false;
    }
    platform::FileRec file;
    platform::AssignFile(file, archive.c_str());
    // Cleared so that a code found after a failed open belongs to this open and not to an earlier
    // call.
    platform::ClearSystemError();
    platform::OpenForReading(file);
    int code = platform::IoResult();
    if (code != 0) {
        int system = platform::LastSystemError();
        err << "setupzip: cannot open " << shown << ": "
            << (system ? platform::SystemErrorText(system) : std::string(platform::ErrorText(code))) << "\n";
        return false;
    }
    platform::CloseFile(file);
    // The result of the close is taken and dropped: this open was only a probe, so nothing can be
    // lost.
    platform::IoResult();
    // Anything may lie in front of the archive (a program, say): it is found
    // from its end record, not from its first bytes.
    int32_t walked = zip.Open(archive.c_str());
    if (walked == zipread::WalkNoArchive) {
        err << "setupzip: " << shown << ": not a ZIP archive (no end of central directory record found)\n";
        return false;
    }
    // Damage is fatal here only when no entry was read. With 5 entries before the damage the
    // archive passes, and ExtractArchive reports the damage after working on them.
    if (!zip.Complete() && zip.size() == 0) {
        err << "setupzip: " << shown << ": " << zipread::WalkResultText(walked) << "\n";
        return false;
    }
    return true;
}

SpooledInput::~SpooledInput()
{
    // The file goes before the folder that holds it. Either name is empty when Spool did not get
    // that far.
    if (!file_.empty()) platform::DeleteFile(file_.c_str());
    if (!folder_.empty()) platform::RemoveFolder(folder_);
}

std::string SpooledInput::Spool(std::ostream& err, bool& interrupted)
{
    interrupted = false;
    folder_ = platform::MakePrivateTempFolder();
    if (folder_.empty()) {
        err << "setupzip: cannot make a temporary folder to hold the archive from standard input\n";
        return std::string();
    }
    // No separator is added, so the folder's path has to end in one.
    file_ = folder_ + "stdin.zip";
    platform::FileRec out;
    platform::AssignFile(out, file_.c_str());
    platform::ClearSystemError();
    platform::CreateForWriting(out);
    bool ok = platform::IoResult() == 0;
    bool readFailed = false;
    static constexpr int32_t kChunk = 65536;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    while (ok) {
        int32_t got = platform::ReadStdin(buf.get(), kChunk);
        // Looked at before got, so a read cut short by Ctrl-C is not taken for a read error or the
        // end of the input.
        if (platform::InterruptRequested()) {
            interrupted = true;
            break;
        }
        if (got < 0) {
            err << "setupzip: cannot read standard input\n";
            readFailed = true;
            break;
        }
        if (got == 0) break;
        platform::WriteBlock(out, buf.get(), got);
        ok = platform::IoResult() == 0;
    }
    platform::CloseFile(out);
    // A failed close counts as a failed write, since data may reach the disk only then.
    if (platform::IoResult() != 0) ok = false;
    if (!ok) {
        int code = platform::LastSystemError();
        err << "setupzip: cannot keep standard input in " << EscapeText(file_) << ": "
            << (code ? platform::SystemErrorText(code) : "write failed") << "\n";
    }
    // A partial copy is not handed out; it stays on disk until the destructor runs.
    return ok && !interrupted && !readFailed ? file_ : std::string();
}

}  // namespace setupzip
