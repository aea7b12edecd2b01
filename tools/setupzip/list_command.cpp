// setupzip list: the central directory in the columns of Info-ZIP's "unzip -v".
#include <cstdio>
#include <cstring>
#include <string>

#include "packdefs/packdefs.h"
#include "tools/setupzip/commands.h"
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

// Space saved, in whole percent rounded half away from zero; negative when the entry grew.
int Ratio(uint64_t length, uint64_t size)
{
    if (length == 0) return 0;
    int64_t saved = static_cast<int64_t>(length) - static_cast<int64_t>(size);
    int64_t permille = saved * 1000 / static_cast<int64_t>(length);
    return static_cast<int>(permille >= 0 ? (permille + 5) / 10 : (permille - 5) / 10);
}

std::string EntryLine(const packdefs::EntrySearchRec& rec)
{
    uint32_t date = rec.DosDateTime >> 16, time = rec.DosDateTime & 0xFFFF;
    char line[128];
    std::snprintf(line, sizeof line, "%8lu  %-6s %8lu %3d%% %04u-%02u-%02u %02u:%02u %08lx  ",
                  static_cast<unsigned long>(rec.UncompressedSize), MethodName(rec.CompMethod, rec.GpFlags).c_str(),
                  static_cast<unsigned long>(rec.CompressedSize), Ratio(rec.UncompressedSize, rec.CompressedSize),
                  1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
                  static_cast<unsigned long>(rec.Crc));
    return line + std::string(rec.EntryName);
}

}  // namespace

int ListArchive(const std::string& archive, const std::string& shownName, const Options& opt)
{
    std::ostream& out = *opt.Out;
    packdefs::EntrySearchRec rec;
    std::memset(&rec, 0, sizeof rec);
    int32_t r = zipread::FindFirstEntry(archive.c_str(), rec);
    out << "Archive:  " << shownName << "\n";
    out << " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"
        << "--------  ------  ------- ---- ---------- ----- --------  ----\n";
    uint64_t totalLength = 0, totalSize = 0;
    unsigned long count = 0;
    // The first local header: what lies before it is a program or other data in front.
    int64_t archiveStart = INT64_MAX;
    for (; r == zipread::WalkEntry; r = zipread::FindNextEntry(rec)) {
        if (rec.LocalHeaderPos < archiveStart) archiveStart = rec.LocalHeaderPos;
        out << EntryLine(rec) << "\n";
        totalLength += rec.UncompressedSize;
        totalSize += rec.CompressedSize;
        ++count;
    }
    zipread::CloseEntrySearch(rec);
    char line[128];
    std::snprintf(line, sizeof line, "%8llu         %8llu %3d%%                            %lu file%s",
                  static_cast<unsigned long long>(totalLength), static_cast<unsigned long long>(totalSize),
                  Ratio(totalLength, totalSize), count, count == 1 ? "" : "s");
    out << "--------          -------  ---                            -------\n" << line << "\n";
    if (count > 0 && archiveStart > 0) out << archiveStart << " bytes in front of the archive\n";
    if (r == zipread::WalkBroken || r == zipread::WalkTooLarge) {
        *opt.Err << "setupzip: " << shownName << ": " << zipread::WalkResultText(r) << "\n";
        return ExitBadArchive;
    }
    return ExitOk;
}

}  // namespace setupzip
