// setupzip test and extract: every entry through the engine, one at a time in
// directory order, under the extract-all driver's rules (names judged by
// entry_path, folder entries made, overlapping archives refused), and every
// entry that is not good named with its reason.
#include <string>

#include "launcher/entry_path.h"
#include "launcher/unzipall.h"
#include "packdefs/packdefs.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "tools/setupzip/commands.h"
#include "tools/setupzip/progress_bar.h"
#include "unzip/unzip.h"
#include "zipread/zipread.h"

namespace setupzip {

namespace {

constexpr char kSep = platform::PathSep;

// "" when the entry is good, else why not. destination empty: decode into
// scratchFile and keep nothing.
std::string ProcessEntry(const std::string& archive, const unzipall::EntryItem& item, const std::string& destination,
                         const std::string& scratchFile, ProgressBar& bar)
{
    uint16_t window = static_cast<uint16_t>(bar.Window);
    if (!destination.empty()) {
        const char* why = unzipall::ExtractListedEntry(archive.c_str(), destination.c_str(), item, window,
                                                       ProgressCommand);
        return why ? why : std::string();
    }
    if (const char* why = unzipall::JudgeEntryName(item.Name, unzipall::NativeWindowsRules)) return why;
    std::string name = item.Name;
    if (name.empty() || name.back() == kSep) return std::string();  // a folder: nothing to decode
    int result = unzip::ExtractEntryWithSizes(archive.c_str(), scratchFile.c_str(), 0, item.LocalHeaderPos,
                                              unzipall::CentralRecordOf(item.Facts), window, ProgressCommand);
    platform::DeleteFile(scratchFile.c_str());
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
    unzipall::ListEntries(archive.c_str(), list);
    size_t overlap = unzipall::FindOverlap(list);
    if (overlap != list.size()) {
        err << "setupzip: " << shownName << ": " << list[overlap].Name << ": " << unzipall::OverlapText
            << "; nothing extracted\n";
        if (testing) platform::RemoveFolder(scratch);
        return ExitBadArchive;
    }
    ProgressBar bar;
    StartProgress(bar, err, opt.ShowProgress, list.size());
    size_t failed = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        unzipall::EntryItem item = list[i];
        ShowEntry(bar, i, item.Name);
        std::string problem = ProcessEntry(archive, item, destination, scratchFile, bar);
        if (problem.empty()) continue;
        ++failed;
        ClearProgress(bar);
        err << "setupzip: " << item.Name << ": " << problem << "\n";
    }
    StopProgress(bar);
    if (testing) {
        platform::DeleteFile(scratchFile.c_str());
        platform::RemoveFolder(scratch);
    }

    if (!list.Complete()) {
        err << "setupzip: " << shownName << ": " << zipread::WalkResultText(zipread::WalkBroken) << "; "
            << list.size() << " entries read before the damage\n";
        return ExitBadArchive;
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
