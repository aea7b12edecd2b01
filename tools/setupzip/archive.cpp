#include "tools/setupzip/archive.h"

#include <cstring>
#include <memory>

#include "launcher/unzipall.h"
#include "packdefs/packdefs.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "tools/setupzip/terminal_text.h"
#include "zipread/comment.h"
#include "zipread/zipread.h"

namespace setupzip {

bool IsFolderEntry(const Entry& e) { return !e.Name.empty() && e.Name.back() == platform::PathSep; }

bool CheckArchive(const std::string& archive, const std::string& shownName, std::ostream& err)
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
    if (unzipall::FolderExists(archive.c_str())) {
        err << "setupzip: " << shown << ": is a folder, not an archive\n";
        return false;
    }
    platform::FileRec file;
    platform::AssignFile(file, archive.c_str());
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
    platform::IoResult();
    // Anything may lie in front of the archive (a program, say): it is found
    // from its end record, not from its first bytes.
    packdefs::EntrySearchRec rec;
    std::memset(&rec, 0, sizeof rec);
    int32_t first = zipread::FindFirstEntry(archive.c_str(), rec);
    zipread::CloseEntrySearch(rec);
    if (first == zipread::WalkNoArchive) {
        err << "setupzip: " << shown << ": not a ZIP archive (no end of central directory record found)\n";
        return false;
    }
    if (first == zipread::WalkBroken || first == zipread::WalkTooLarge || first == zipread::WalkEncrypted) {
        err << "setupzip: " << shown << ": " << zipread::WalkResultText(first) << "\n";
        return false;
    }
    return true;  // an entry, or an archive without entries
}

void ReadDirectory(const std::string& archive, Directory& dir)
{
    unzipall::ListEntries(archive.c_str(), dir.List);
    dir.Entries.reserve(dir.List.size());
    for (size_t i = 0; i < dir.List.size(); ++i) {
        unzipall::EntryItem item = dir.List[i];
        Entry e;
        e.Name = item.Name;
        e.LocalHeaderPos = item.LocalHeaderPos;
        e.PackedSize = item.Facts.CompressedSize64;
        e.Size = item.Facts.UncompressedSize64;
        e.Crc = item.Facts.Crc;
        e.DosDateTime = item.Facts.DosDateTime;
        e.Method = item.Facts.Method;
        e.Flags = item.Facts.Flags;
        e.Facts = item.Facts;
        if (dir.FirstHeader < 0 || e.LocalHeaderPos < dir.FirstHeader) dir.FirstHeader = e.LocalHeaderPos;
        dir.Entries.push_back(std::move(e));
    }
}

std::string ReadComment(const std::string& archive) { return zipread::ReadArchiveComment(archive.c_str()); }

SpooledInput::~SpooledInput()
{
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
    if (platform::IoResult() != 0) ok = false;
    if (!ok) {
        int code = platform::LastSystemError();
        err << "setupzip: cannot keep standard input in " << EscapeText(file_) << ": "
            << (code ? platform::SystemErrorText(code) : "write failed") << "\n";
    }
    return ok && !interrupted && !readFailed ? file_ : std::string();
}

}  // namespace setupzip
