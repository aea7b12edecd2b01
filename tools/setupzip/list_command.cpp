// setupzip list: the archive's comment, then the central directory in the
// columns of Info-ZIP's "unzip -v" or "unzip -l", or the names alone (escaped,
// one a line; or as they are, each ended by a NUL, for scripts).
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "tools/setupzip/archive.h"
#include "tools/setupzip/commands.h"
#include "tools/setupzip/terminal_text.h"
#include "zipread/zipread.h"

namespace setupzip {

namespace {

std::string MethodName(uint16_t method, uint16_t flags)
{
    static const char kDeflateLevel[] = "NXFS";  // flag bits 1 and 2: normal, maximum, fast, superfast
    char buf[16];
    switch (method) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 2:
    case 3:
    case 4:
    case 5: std::snprintf(buf, sizeof buf, "Reduce%u", method - 1u); return buf;
    case 6: return "Implode";
    case 7: return "Token";
    case 8: return std::string("Defl:") + kDeflateLevel[(flags >> 1) & 3];
    case 9: return std::string("Def64") + kDeflateLevel[(flags >> 1) & 3];
    case 12: return "BZip2";
    case 14: return "LZMA";
    default: std::snprintf(buf, sizeof buf, "Unk:%03u", method); return buf;
    }
}

// Space saved, in whole percent rounded half away from zero; negative when
// the entry grew (down to -999: sizes are the directory's, any 64-bit value).
int Ratio(uint64_t length, uint64_t size)
{
    if (length == 0) return 0;
    if (size / 10 > length) return -999;
    // Below 2^61 the products fit; above, the sizes lose their low bits first.
    int shift = 0;
    while ((length >> shift) >= (uint64_t(1) << 53) || (size >> shift) >= (uint64_t(1) << 53)) ++shift;
    int64_t l = static_cast<int64_t>(length >> shift), s = static_cast<int64_t>(size >> shift);
    if (l == 0) return 0;
    int64_t permille = (l - s) * 1000 / l;
    int ratio = static_cast<int>(permille >= 0 ? (permille + 5) / 10 : (permille - 5) / 10);
    return ratio < -999 ? -999 : ratio;
}

std::string EntryLine(const packdefs::ArchiveEntry& e)
{
    uint32_t date = e.DosDateTime >> 16, time = e.DosDateTime & 0xFFFF;
    char line[128];
    std::snprintf(line, sizeof line, "%8llu  %-6s %8llu %3d%% %04u-%02u-%02u %02u:%02u %08lx  ",
                  static_cast<unsigned long long>(e.UncompressedSize), MethodName(e.Method, e.Flags).c_str(),
                  static_cast<unsigned long long>(e.CompressedSize), Ratio(e.UncompressedSize, e.CompressedSize), 1980 + (date >> 9),
                  (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, static_cast<unsigned long>(e.Crc));
    return line + EscapeText(e.Name);
}

// unzip -l's line: length, date, time, name.
std::string ShortLine(const packdefs::ArchiveEntry& e)
{
    uint32_t date = e.DosDateTime >> 16, time = e.DosDateTime & 0xFFFF;
    char line[96];
    std::snprintf(line, sizeof line, "%9llu  %04u-%02u-%02u %02u:%02u   ", static_cast<unsigned long long>(e.UncompressedSize),
                  1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63);
    return line + EscapeText(e.Name);
}

// The comment's lines as they are, each line's text escaped (CR LF and LF both end a line).
std::string ShownComment(const std::string& comment)
{
    std::string shown, line;
    for (size_t i = 0; i < comment.size(); ++i) {
        char c = comment[i];
        if (c == '\r' && i + 1 < comment.size() && comment[i + 1] == '\n') continue;
        if (c == '\n') {
            shown += EscapeText(line) + "\n";
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) shown += EscapeText(line) + "\n";
    return shown;
}

// A directory that ends early outweighs a pattern that matched nothing.
int Finish(const zipread::Archive& zip, const std::string& shownName, const Options& opt)
{
    bool unused = ReportUnusedPatterns(opt.Select, *opt.Err);
    if (!zip.Complete()) {
        *opt.Err << "setupzip: " << EscapeText(shownName) << ": " << zipread::WalkResultText(zipread::WalkBroken)
                 << "; " << Counted(zip.size(), "entry", "entries") << " read before the damage\n";
        return ExitBadArchive;
    }
    return unused ? ExitEntriesFailed : ExitOk;
}

}  // namespace

int ListArchive(const std::string& shownName, Options& opt)
{
    std::ostream& out = *opt.Out;
    const zipread::Archive& zip = *opt.Zip;
    if (opt.Style == ListStyle::Names || opt.Style == ListStyle::Raw) {
        for (size_t i = 0; i < zip.size(); ++i) {
            const packdefs::ArchiveEntry& e = zip[i];
            if (!Selected(opt.Select, e.Name)) continue;
            if (opt.Style == ListStyle::Raw)
                out << e.Name << '\0';
            else
                out << EscapeText(e.Name) << "\n";
        }
        return Finish(zip, shownName, opt);
    }
    bool columns = opt.Style == ListStyle::Columns;
    out << "Archive:  " << EscapeText(shownName) << "\n";
    // What lies before the first local header is a program or other data in front.
    int64_t firstHeader = -1;
    for (size_t i = 0; i < zip.size(); ++i)
        if (firstHeader < 0 || zip[i].LocalHeaderPos < firstHeader) firstHeader = zip[i].LocalHeaderPos;
    if (firstHeader > 0) out << firstHeader << " bytes in front of the archive\n";
    out << ShownComment(zip.Comment());
    if (columns)
        out << " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"
            << "--------  ------  ------- ---- ---------- ----- --------  ----\n";
    else
        out << "  Length      Date    Time    Name\n"
            << "---------  ---------- -----   ----\n";
    uint64_t totalLength = 0, totalSize = 0;
    unsigned long count = 0;
    for (size_t i = 0; i < zip.size(); ++i) {
        const packdefs::ArchiveEntry& e = zip[i];
        if (platform::InterruptRequested()) return ReportInterrupted(*opt.Err);
        if (!Selected(opt.Select, e.Name)) continue;
        out << (columns ? EntryLine(e) : ShortLine(e)) << "\n";
        totalLength += e.UncompressedSize;
        totalSize += e.CompressedSize;
        ++count;
    }
    char line[128];
    if (columns) {
        std::snprintf(line, sizeof line, "%8llu         %8llu %3d%%                            %lu file%s",
                      static_cast<unsigned long long>(totalLength), static_cast<unsigned long long>(totalSize),
                      Ratio(totalLength, totalSize), count, count == 1 ? "" : "s");
        out << "--------          -------  ---                            -------\n" << line << "\n";
    } else {
        std::snprintf(line, sizeof line, "%9llu                     %lu file%s",
                      static_cast<unsigned long long>(totalLength), count, count == 1 ? "" : "s");
        out << "---------                     -------\n" << line << "\n";
    }
    return Finish(zip, shownName, opt);
}

}  // namespace setupzip
