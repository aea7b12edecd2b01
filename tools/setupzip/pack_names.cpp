// The names a package may hold: what Setup on Windows would skip (".."), and
// what Windows refuses or changes (absolute names, device names, trailing dots
// and spaces, reserved characters).
#include <cctype>
#include <string>

#include "tools/setupzip/pack.h"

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

}  // namespace setupzip
