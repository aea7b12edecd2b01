// The names a package may hold: what Setup on Windows would skip (".."), and
// what Windows refuses or changes (absolute names, device names, trailing dots
// and spaces, reserved characters, names that differ only in case).
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "pe/utf16.h"
#include "tools/setupzip/pack.h"

#ifdef _WIN32
#include "platform/win32/win.h"
#endif

namespace setupzip {

namespace {

std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsDeviceName(const std::string& component)
{
    // The part before the first dot, trailing spaces dropped, names a device
    // whatever its extension ("nul.txt").
    std::string base = Upper(component.substr(0, component.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
           base[3] <= '9';
}

#ifndef _WIN32
// The capital letter Windows compares a letter as (its file systems' upcase
// table, which follows Unicode's simple case mapping): the alphabets names
// are written in, letters outside them unchanged.
uint32_t Upcase(uint32_t c)
{
    struct Range {
        uint32_t First, Last;
        int32_t Delta;  // 0: pairs, the capital first (odd First: the capital second)
    };
    static const Range ranges[] = {
        {0x61, 0x7A, -32},     {0xE0, 0xF6, -32},     {0xF8, 0xFE, -32},     {0x100, 0x12F, 0},
        {0x132, 0x137, 0},     {0x139, 0x148, 0},     {0x14A, 0x177, 0},     {0x179, 0x17E, 0},
        {0x1CD, 0x1DC, 0},     {0x1DE, 0x1EF, 0},     {0x1F8, 0x21F, 0},     {0x222, 0x233, 0},
        {0x246, 0x24F, 0},     {0x3AD, 0x3AF, -37},   {0x3B1, 0x3C1, -32},   {0x3C3, 0x3CB, -32},
        {0x3CD, 0x3CE, -63},   {0x3D8, 0x3EF, 0},     {0x430, 0x44F, -32},   {0x450, 0x45F, -80},
        {0x460, 0x481, 0},     {0x48A, 0x4BF, 0},     {0x4C1, 0x4CE, 0},     {0x4D0, 0x52F, 0},
        {0x561, 0x586, -48},   {0x1E00, 0x1E95, 0},   {0x1EA0, 0x1EFF, 0},   {0x2170, 0x217F, -16},
        {0x24D0, 0x24E9, -26}, {0x2C30, 0x2C5F, -48}, {0xFF41, 0xFF5A, -32}, {0x10428, 0x1044F, -40},
    };
    switch (c) {
    case 0xB5: return 0x39C;   // micro sign: Greek mu
    case 0xFF: return 0x178;
    case 0x17F: return 'S';    // long s
    case 0x3AC: return 0x386;
    case 0x3C2: return 0x3A3;  // final sigma
    case 0x3CC: return 0x38C;
    case 0x4CF: return 0x4C0;
    default: break;
    }
    for (const Range& r : ranges) {
        if (c < r.First || c > r.Last) continue;
        if (r.Delta != 0) return static_cast<uint32_t>(static_cast<int32_t>(c) + r.Delta);
        return (c - r.First) % 2 == 1 ? c - 1 : c;
    }
    return c;
}
#endif

}  // namespace

std::string PackageNameProblem(const std::string& name)
{
    if (name.empty()) return "an empty name";
    if (name[0] == '/' || name[0] == '\\') return "an absolute name";
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
        return "an absolute name (a drive)";
    std::string path = name;
    if (path.back() == '/') path.pop_back();  // a folder
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string component = path.substr(start, end - start);
        if (component.empty()) return "an empty folder name (\"//\")";
        if (component == "..") return "a \"..\" component, which Setup skips";
        for (unsigned char c : component) {
            if (c < 32) return "a control character";
            if (std::string("<>:\"|?*\\").find(static_cast<char>(c)) != std::string::npos)
                return std::string("the character '") + static_cast<char>(c) + "', which Windows refuses in names";
        }
        if (component.back() == '.' || component.back() == ' ')
            return "\"" + component + "\" ends with a dot or a space, which Windows drops";
        if (IsDeviceName(component)) return "\"" + component + "\" names a Windows device";
        start = end + 1;
    }
    return std::string();
}

#ifdef _WIN32
// The system's own upper case, as the file systems compare names.
std::string WindowsKey(const std::string& name)
{
    std::u16string wide;
    if (!pe::Utf8ToUtf16(name, wide) || wide.empty()) return name;
    std::u16string upper(wide.size(), u'\0');
    int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, reinterpret_cast<LPCWSTR>(wide.data()),
                          static_cast<int>(wide.size()), reinterpret_cast<LPWSTR>(&upper[0]),
                          static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (n <= 0) return name;
    upper.resize(static_cast<size_t>(n));
    return pe::Utf16ToUtf8(upper);
}
#else
// Bytes that are no UTF-8 stay as they are.
std::string WindowsKey(const std::string& name)
{
    std::string out;
    for (size_t i = 0; i < name.size();) {
        unsigned char b = static_cast<unsigned char>(name[i]);
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > name.size()) {
            out += name[i++];
            continue;
        }
        uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(name[i + k]) & 0x3F);
        c = Upcase(c);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        i += n;
    }
    return out;
}
#endif


void CheckWindowsNames(const std::vector<std::string>& names, PackReport& report)
{
    // Each path as Windows compares it, for a file or a folder, with the
    // name that first gave it; a file's folders count as folders.
    struct Seen {
        std::string Name;
        bool Folder;
    };
    std::map<std::string, Seen> seen;
    // setup::ScratchArchiveName and setup::InstallerName, which setupzip does not link.
    const std::string scratch = WindowsKey("Setup.dat");
    for (const std::string& entry : names) {
        if (entry.empty() || !PackageNameProblem(entry).empty()) continue;
        bool folder = entry.back() == '/';
        std::string path = folder ? entry.substr(0, entry.size() - 1) : entry;
        std::string key = WindowsKey(path);
        if (key == scratch)
            report.Refusals.push_back(path + ": the name Setup gives its own copy of the package beside "
                                      "Setup.exe while unpacking; rename it or move it into a folder");
        for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            auto parent = seen.emplace(key.substr(0, slash), Seen{path.substr(0, slash), true}).first;
            if (!parent->second.Folder)
                report.Refusals.push_back(parent->second.Name + ": a file, and on Windows also the folder of " + path);
        }
        auto it = seen.emplace(key, Seen{path, folder});
        if (it.second) continue;
        const Seen& before = it.first->second;
        if (folder && before.Folder) continue;
        if (folder != before.Folder)
            report.Refusals.push_back(before.Name + " and " + path + ": a file and a folder of one name on Windows");
        else if (before.Name == path)
            report.Refusals.push_back(path + ": in the package twice");
        else
            report.Refusals.push_back(before.Name + " and " + path + ": one name on Windows, which ignores case");
    }
}

}  // namespace setupzip
