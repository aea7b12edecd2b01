// The launcher's failure boxes in plain words: what went wrong, where, and
// that the installation was not started. Each "\r" is a line break, as in the
// question.
#include "launcher/setup.h"

#include <cstring>

#include "platform/launcher_platform.h"
#include "platform/platform.h"

namespace setup {

namespace {

// Turns the outcome of a failed launcher step into one message in the caller's buffer. Each
// Describe function wraps that buffer in a Text, appends its sentences in reading order and closes
// with the line below, so a message too long for the buffer loses its end first. Nothing is
// returned or allocated here; RunSetup hands the finished text to its failure box. The strings
// passed in must not lie in the output buffer, which is blanked before they are read.
const char NotStarted[] = "\r\rThe installation was not started.";

// Text appended to a fixed buffer, cut short (always terminated) when full.
class Text {
public:
    // Writes the terminator at once, so size must be at least 1; the subtraction in the append
    // relies on that too.
    Text(char* out, size_t size) : out_(out), size_(size) { out_[0] = '\0'; }
    Text& operator<<(const char* part)
    {
        size_t n = std::strlen(part);
        // One byte stays reserved for the terminator. With size_ 10 and used_ 6, a part of 5
        // characters is cut to 10 - 1 - 6 = 3; once the buffer is full, n is 0 and further appends
        // change nothing.
        if (n > size_ - 1 - used_) n = size_ - 1 - used_;
        std::memcpy(out_ + used_, part, n);
        used_ += n;
        out_[used_] = '\0';
        return *this;
    }
    Text& operator<<(size_t number)
    {
        // Filled from the end backwards, since the lowest digit comes out first: 42 stores '2',
        // then '4' before it. A 64-bit value needs at most 20 digits and the terminator.
        char digits[24];
        char* p = digits + sizeof digits;
        *--p = '\0';
        // The body runs before the test, so 0 still yields "0".
        do {
            *--p = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        return *this << static_cast<const char*>(p);
    }
    // The system's words for an error code and the code itself.
    Text& Error(int code)
    {
        char words[platform::LastChanceTextSize];
        platform::RuntimeErrorText(code, platform::ErrorText(code), words, sizeof words);
        return *this << static_cast<const char*>(words);
    }

private:
    char* out_;
    size_t size_;
    // Characters written, not counting the terminator; never more than size_ - 1.
    size_t used_ = 0;
};

// The first sentence: why the package could not be unpacked.
void SayWhyNotUnpacked(Text& text, int reason, int systemError)
{
    switch (reason) {
    case packdefs::ExtractWriteFailed:
        switch (systemError) {
        case platform::ErrorDiskFull:
        case platform::ErrorHandleDiskFull:
            text << "There is not enough disk space to unpack the installation files.";
            return;
        case platform::ErrorFilenameTooLong:
            text << "The path of the temporary folder is too long for the installation files.";
            return;
        case platform::ErrorSharingViolation:
            text << "An installation file could not be written because another program is using it.";
            return;
        case platform::ErrorAccessDenied:
            text << "Access was denied while the installation files were being written.";
            return;
        case 0: text << "The installation files could not be written."; return;
        default: text << "The installation files could not be written: "; text.Error(systemError); return;
        }
    case packdefs::ExtractUnsupported:
        text << "The installation package uses a compression method that Setup cannot unpack.";
        return;
    case packdefs::ExtractEncrypted:
        text << "The installation package holds encrypted files, which Setup cannot unpack.";
        return;
    case packdefs::ExtractNoMemory:
        text << "There is not enough memory to unpack the installation files. Close other programs and try again.";
        return;
    case packdefs::ExtractCrcMismatch:
    case packdefs::ExtractSizeMismatch:
    case packdefs::ExtractReadFailed:
    case packdefs::ExtractBadArchive: text << "The installation package is damaged."; return;
    case extract::EntryUnsafeName:
        text << "The installation package holds a file whose name is not safe to write here (it leads outside its "
                "folder or is reserved by the system).";
        return;
    case extract::EntryOverlapping:
        text << "The installation package is damaged: its files share their data (a possible zip bomb).";
        return;
    case extract::EntryFolderFailed: text << "A folder of the installation files could not be made."; return;
    default: text << "The installation files could not be unpacked."; return;
    }
}

}  // namespace

void DescribeUnpackFailure(const unzipall::ExtractReport& report, const char* folder, char* out, size_t size)
{
    Text text(out, size);
    if (report.Entries == 0) {
        text << "The installation package is missing or damaged.";
    } else if (report.Failed == 0) {
        // Only the directory walk failed: the files listed were written.
        text << "The installation package is damaged: its list of files ends early.";
    } else {
        SayWhyNotUnpacked(text, report.FirstReason, report.FirstSystemError);
        text << "\r\r" << report.FirstFailedName;
        size_t others = report.Failed - 1;
        if (others == 0)
            text << " could not be unpacked.";
        else
            text << " and " << others << (others == 1 ? " other file" : " other files") << " could not be unpacked.";
        if (!report.Complete) text << " The package's list of files also ends early.";
    }
    if (report.Entries != 0 && *folder) text << "\r\rWhat could be unpacked is in:\r" << folder;
    text << NotStarted;
}

void DescribeMissingInstaller(const char* folder, char* out, size_t size)
{
    Text text(out, size);
    text << "The installation package holds no " << InstallerName << " to start.";
    if (*folder) text << "\r\rIts files are in:\r" << folder;
    text << NotStarted;
}

void DescribeStartFailure(int error, const char* installer, char* out, size_t size)
{
    Text text(out, size);
    text << installer << "\r\rcould not be started: ";
    // These cases break rather than return, because the closing line must still follow.
    switch (error) {
    case platform::ErrorFileNotFound:
    case platform::ErrorPathNotFound: text << "it was not found."; break;
    case platform::ErrorAccessDenied: text << "access was denied."; break;
    case platform::ErrorBadExeFormat: text << "it is not a program this system can run."; break;
    default: text.Error(error); break;
    }
    text << NotStarted;
}

void DescribeFolderFailure(int error, const char* parent, char* out, size_t size)
{
    Text text(out, size);
    // An empty parent means the system gave no temporary folder; RunSetup then passes
    // ErrorPathNotFound, which the default case below puts into the system's words.
    text << "Setup could not make a folder for the installation files in:\r"
         << (*parent ? parent : "(the temporary folder is unknown)") << "\r\r";
    switch (error) {
    case platform::ErrorDiskFull: text << "There is not enough disk space."; break;
    case platform::ErrorFilenameTooLong: text << "The path of the temporary folder is too long."; break;
    default: text.Error(error); break;
    }
    text << NotStarted;
}

void DescribeDamagedDownload(char* out, size_t size)
{
    Text text(out, size);
    text << "This download is damaged: the installation package is not the one that was published. "
            "Download the program again.\r\rNothing was written to the disk."
         << NotStarted;
}

}  // namespace setup
