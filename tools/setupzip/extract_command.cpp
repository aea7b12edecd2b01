// setupzip test and extract: every entry through the engine, one at a time in
// directory order, under the extract-all driver's rules (".." skipped, folder
// entries made), and every entry that is not good named with its reason.
#include <string>

#include "launcher/unzipall.h"
#include "packdefs/packdefs.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "tools/setupzip/commands.h"
#include "tools/setupzip/progress_bar.h"
#include "unzip/unzip.h"

namespace setupzip {

namespace {

constexpr char kSep = platform::PathSep;

// "" when the entry is good, else why not. destination empty: decode into
// scratchFile and keep nothing.
std::string ProcessEntry(const std::string& archive, const std::string& name, int32_t localHeaderPos,
                         const std::string& destination, const std::string& scratchFile, ProgressBar& bar)
{
    if (unzipall::HasDotDotComponent(name.c_str())) return "skipped: the name holds a \"..\" component";
    // An absolute name is taken below the destination, as if relative.
    size_t skip = name.find_first_not_of(kSep);
    std::string relative = skip == std::string::npos ? std::string() : name.substr(skip);
    bool folder = !name.empty() && name.back() == kSep;
    if (relative.empty()) return std::string();  // the destination itself, as the driver treats it

    if (destination.empty()) {
        if (folder) return std::string();
        int result = unzip::ExtractEntry(archive.c_str(), scratchFile.c_str(), 0, localHeaderPos,
                                         static_cast<uint16_t>(bar.Window), ProgressCommand);
        platform::DeleteFile(scratchFile.c_str());
        return result == packdefs::ExtractOk ? std::string() : packdefs::ExtractResultText(result);
    }

    std::string output = destination + relative;
    if (output.size() > static_cast<size_t>(packdefs::MaxPathChars))
        return "not extracted: the output path is longer than " + std::to_string(packdefs::MaxPathChars) +
               " characters";
    if (folder) {
        unzipall::ForceFolder(output.c_str());
        return unzipall::FolderExists(output.c_str()) ? std::string() : "cannot make the folder";
    }
    int result = unzip::ExtractEntry(archive.c_str(), output.c_str(), 0, localHeaderPos,
                                     static_cast<uint16_t>(bar.Window), ProgressCommand);
    return result == packdefs::ExtractOk ? std::string() : packdefs::ExtractResultText(result);
}

}  // namespace

int ExtractArchive(const std::string& archive, const std::string& shownName, const std::string& destination,
                   const Options& opt)
{
    std::ostream& err = *opt.Err;
    bool testing = destination.empty();
    std::string scratch;
    if (testing) {
        scratch = platform::MakePrivateTempFolder();
        if (scratch.empty()) {
            err << "setupzip: cannot make a temporary folder to test in\n";
            return ExitEntriesFailed;
        }
    } else {
        unzipall::ForceFolder(destination.c_str());
        if (!unzipall::FolderExists(destination.c_str())) {
            err << "setupzip: cannot make the folder " << destination << "\n";
            return ExitEntriesFailed;
        }
    }
    std::string scratchFile = scratch + "entry";

    unzipall::EntryList list;
    unzipall::ListArchiveEntries(archive.c_str(), list);
    ProgressBar bar;
    StartProgress(bar, err, opt.ShowProgress, list.size());
    size_t failed = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& [name, localHeaderPos] = list[i];
        ShowEntry(bar, i, name);
        std::string problem = ProcessEntry(archive, name, localHeaderPos, destination, scratchFile, bar);
        if (problem.empty()) continue;
        ++failed;
        ClearProgress(bar);
        err << "setupzip: " << name << ": " << problem << "\n";
    }
    StopProgress(bar);
    if (testing) {
        platform::DeleteFile(scratchFile.c_str());
        platform::RemoveFolder(scratch);
    }

    if (failed) {
        err << "setupzip: " << shownName << ": " << failed << " of " << list.size() << " entries not good\n";
        return ExitEntriesFailed;
    }
    if (!opt.Quiet) {
        if (testing)
            *opt.Out << shownName << ": " << list.size() << " entries tested, all good\n";
        else
            err << "setupzip: " << list.size() << " entries extracted to " << destination << "\n";
    }
    return ExitOk;
}

}  // namespace setupzip
