#include "pe/pe_image.h"

#include <cstring>

namespace pe {

namespace {

constexpr uint32_t DosHeaderSize = 64;
constexpr uint32_t NewHeaderPosField = 0x3C;
constexpr uint32_t CoffHeaderSize = 20;
constexpr uint16_t MagicPe32 = 0x10B;
constexpr uint16_t MagicPe32Plus = 0x20B;
// Fields of the optional header, from its start.
constexpr uint32_t OptSizeOfInitializedData = 8;
constexpr uint32_t OptSectionAlignment = 32;
constexpr uint32_t OptFileAlignment = 36;
constexpr uint32_t OptSizeOfImage = 56;
constexpr uint32_t OptSizeOfHeaders = 60;
constexpr uint32_t OptCheckSum = 64;
// PE32+ widens four stack and heap sizes from 4 to 8 bytes, which moves the count and the
// directories 16 bytes further. The fixed offsets above are the same in both kinds.
uint32_t DirectoryCountField(bool plus) { return plus ? 108 : 92; }
uint32_t DirectoriesField(bool plus) { return plus ? 112 : 96; }
constexpr uint32_t MaxSections = 96;

// For the security directory of a PE32+ file this gives the optional header's position + 112 + 8 *
// 4, that is 144 bytes into that header.
uint32_t DirectoryPos(const Image& image, int index)
{
    return image.OptionalHeader + DirectoriesField(image.Pe32Plus) + 8 * static_cast<uint32_t>(index);
}

}  // namespace

std::string ReadImage(Bytes file, Image& image)
{
    // The old contents go even when reading fails later, so after an error image is only partly
    // filled and not fit for the other functions.
    image = Image();
    image.File = std::move(file);
    const Bytes& f = image.File;
    if (f.size() < DosHeaderSize || f[0] != 'M' || f[1] != 'Z') return "not a Windows program (no MZ header)";
    uint32_t peAt = Get32(&f[NewHeaderPosField]);
    // The bounds check covers the 4-byte signature and the COFF header together, so the reads
    // through coff below need none of their own.
    if (!InBounds(peAt, 4 + CoffHeaderSize, f.size()) || std::memcmp(&f[peAt], "PE\0\0", 4) != 0)
        return "not a Windows program (no PE header)";
    image.CoffHeader = peAt + 4;
    const uint8_t* coff = &f[image.CoffHeader];
    image.Machine = Get16(coff);
    uint16_t sectionCount = Get16(coff + 2);
    uint16_t optionalSize = Get16(coff + 16);
    image.OptionalHeader = image.CoffHeader + CoffHeaderSize;
    if (!InBounds(image.OptionalHeader, optionalSize, f.size()) || optionalSize < 2) return "optional header cut short";
    uint16_t magic = Get16(&f[image.OptionalHeader]);
    if (magic != MagicPe32 && magic != MagicPe32Plus) return "unknown optional header kind";
    image.Pe32Plus = magic == MagicPe32Plus;
    // From here on every fixed field up to the directory count lies inside the file, because the
    // directories start right after that count.
    if (optionalSize < DirectoriesField(image.Pe32Plus)) return "optional header cut short";
    const uint8_t* opt = &f[image.OptionalHeader];
    image.SectionAlignment = Get32(opt + OptSectionAlignment);
    image.FileAlignment = Get32(opt + OptFileAlignment);
    image.DirectoryCount = Get32(opt + DirectoryCountField(image.Pe32Plus));
    // With a PE32+ optional header of 240 bytes, (240 - 112) / 8 leaves room for 16 directories.
    if (image.DirectoryCount > (optionalSize - DirectoriesField(image.Pe32Plus)) / 8)
        return "data directories run past the optional header";
    if (image.DirectoryCount <= DirectorySecurity) return "no room for the resource and security directories";
    // A power of two shares no bit with the number below it: 0x200 & 0x1FF is 0, but 0x300 & 0x2FF
    // is 0x200 and is refused.
    if (image.FileAlignment < 512 || image.FileAlignment > 0x10000 || (image.FileAlignment & (image.FileAlignment - 1)))
        return "file alignment out of range";
    if (image.SectionAlignment < image.FileAlignment || (image.SectionAlignment & (image.SectionAlignment - 1)))
        return "section alignment out of range";
    if (sectionCount == 0 || sectionCount > MaxSections) return "section count out of range";
    image.SectionTable = image.OptionalHeader + optionalSize;
    if (!InBounds(image.SectionTable, uint64_t{sectionCount} * SectionHeaderSize, f.size()))
        return "section table cut short";
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint8_t* h = &f[image.SectionTable + i * SectionHeaderSize];
        Section s;
        // A name of exactly 8 characters has no terminating NUL, so the length is capped.
        s.Name.assign(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 8));
        s.VirtualSize = Get32(h + 8);
        s.VirtualAddress = Get32(h + 12);
        s.RawSize = Get32(h + 16);
        s.RawPointer = Get32(h + 20);
        s.Characteristics = Get32(h + 36);
        // A section without file bytes may carry any pointer, so its position is not checked.
        if (s.RawSize != 0 && !InBounds(s.RawPointer, s.RawSize, f.size()))
            return "section " + s.Name + " runs past the end of the file";
        image.Sections.push_back(s);
    }
    return std::string();
}

DataDirectory GetDirectory(const Image& image, int index)
{
    DataDirectory d;
    // The cast turns a negative index into a huge number, so it too yields the empty directory.
    if (static_cast<uint32_t>(index) >= image.DirectoryCount) return d;
    uint32_t at = DirectoryPos(image, index);
    d.Address = Get32(&image.File[at]);
    d.Size = Get32(&image.File[at + 4]);
    return d;
}

// Unlike GetDirectory this does not check index, which must be below DirectoryCount. ReadImage
// guarantees that for the resource and security directories.
void SetDirectory(Image& image, int index, DataDirectory directory)
{
    uint32_t at = DirectoryPos(image, index);
    Put32(&image.File[at], directory.Address);
    Put32(&image.File[at + 4], directory.Size);
}

// Takes the first section that fits. With a section at address 0x1000, file position 0x400 and
// 0x200 file bytes, 16 bytes at 0x1010 give 0x410, but 16 bytes at 0x11F8 give -1 because only 8
// remain.
int64_t AddressToFilePos(const Image& image, uint32_t address, uint32_t size)
{
    for (const Section& s : image.Sections) {
        // This wraps around when the address lies below the section; the first test on the next
        // line discards that case.
        uint64_t inSection = uint64_t{address} - s.VirtualAddress;
        if (address < s.VirtualAddress || !InBounds(inSection, size, s.RawSize)) continue;
        return static_cast<int64_t>(s.RawPointer + inSection);
    }
    return -1;
}

uint32_t CheckSumPos(const Image& image) { return image.OptionalHeader + OptCheckSum; }
uint32_t SizeOfImagePos(const Image& image) { return image.OptionalHeader + OptSizeOfImage; }
uint32_t SizeOfHeadersPos(const Image& image) { return image.OptionalHeader + OptSizeOfHeaders; }
uint32_t SizeOfInitializedDataPos(const Image& image) { return image.OptionalHeader + OptSizeOfInitializedData; }

uint64_t SumWords(const uint8_t* data, size_t n)
{
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += uint32_t(data[i] | data[i + 1] << 8);
    if (n % 2) sum += data[n - 1];
    return sum;
}

uint32_t FinishCheckSum(uint64_t sum, uint64_t length)
{
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + length);
}

uint32_t ComputeCheckSum(const Bytes& file, uint32_t checkSumPos)
{
    // The sum of the file's 16-bit words with the carries folded back in, plus its length.
    uint64_t sum = 0;
    for (size_t i = 0; i < file.size(); i += 2) {
        if (i >= checkSumPos && i < checkSumPos + 4) continue;
        // In a file of odd length the last byte counts as a word with a zero high byte.
        uint32_t word = file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
        sum += word;
        // Folding adds the carry back at the low end: 0xFFFF + 2 = 0x10001 becomes 1 + 1 = 2.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + file.size());
}

void UpdateCheckSum(Image& image)
{
    uint32_t at = CheckSumPos(image);
    Put32(&image.File[at], ComputeCheckSum(image.File, at));
}

// False has two meanings, no signature or one that was left in place, and only problem tells them
// apart. The checksum is left as it was.
bool RemoveSignature(Image& image, std::string& problem)
{
    problem.clear();
    DataDirectory security = GetDirectory(image, DirectorySecurity);
    if (security.Address == 0 && security.Size == 0) return false;
    // Added in 64 bits so that a large address and size cannot wrap to a small end.
    uint64_t end = uint64_t{security.Address} + security.Size;
    // Certificates are padded to 8 bytes; nothing of the program may follow them.
    if (security.Address < image.SectionTable || end > image.File.size() || image.File.size() - end >= 8) {
        problem = "the signature is not at the end of the file";
        return false;
    }
    image.File.resize(security.Address);
    SetDirectory(image, DirectorySecurity, DataDirectory());
    return true;
}

// All checks come before the first write, so a false result leaves the file bytes untouched. The
// table must end within the declared header size and before the first section's file data.
bool WriteSectionTable(Image& image)
{
    uint32_t end = image.SectionTable + static_cast<uint32_t>(image.Sections.size()) * SectionHeaderSize;
    uint32_t headers = Get32(&image.File[SizeOfHeadersPos(image)]);
    if (end > headers || end > image.File.size()) return false;
    for (const Section& s : image.Sections)
        if (s.RawSize != 0 && s.RawPointer < end) return false;
    // Read before the count is overwritten below, since it decides which headers are new.
    uint32_t oldCount = Get16(&image.File[image.CoffHeader + 2]);
    for (size_t i = 0; i < image.Sections.size(); ++i) {
        const Section& s = image.Sections[i];
        uint8_t* h = &image.File[image.SectionTable + i * SectionHeaderSize];
        // A new header starts clean; an old one keeps the fields not modelled here.
        if (i >= oldCount) std::memset(h, 0, SectionHeaderSize);
        // Clears the remains of a longer old name, because the copy below adds no padding.
        std::memset(h, 0, 8);
        std::memcpy(h, s.Name.data(), s.Name.size() < 8 ? s.Name.size() : 8);
        Put32(h + 8, s.VirtualSize);
        Put32(h + 12, s.VirtualAddress);
        Put32(h + 16, s.RawSize);
        Put32(h + 20, s.RawPointer);
        Put32(h + 36, s.Characteristics);
    }
    Put16(&image.File[image.CoffHeader + 2], static_cast<uint32_t>(image.Sections.size()));
    return true;
}

}  // namespace pe
