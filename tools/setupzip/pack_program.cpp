// The packed program: the stub with the package as its resource ZIP/1, the
// question's texts, version information and icon, its checksum right.
#include <cstdlib>
#include <string>

#include "launcher/setup.h"
#include "launcher/setup_config.h"
#include "pe/icons.h"
#include "pe/pe_image.h"
#include "pe/resource_tree.h"
#include "pe/string_table.h"
#include "pe/utf16.h"
#include "pe/version_info.h"
#include "pe/write_resources.h"
#include "tools/setupzip/pack.h"

#ifndef SETUPZIP_VERSION
#define SETUPZIP_VERSION "0.0.0"
#endif

namespace setupzip {

namespace {

constexpr uint32_t CoffTimeDateStamp = 4;

std::u16string Wide(const std::string& text)
{
    std::u16string out;
    pe::Utf8ToUtf16(text, out);
    return out;
}

void SetString(pe::StringPairs& strings, const std::string& key, const std::string& value)
{
    for (auto& pair : strings)
        if (pair.first == key) {
            pair.second = value;
            return;
        }
    strings.emplace_back(key, value);
}

// "X.Y.Z.W" (later parts may be left out) into four numbers; false when it is not one.
bool ParseVersion(const std::string& text, uint16_t (&parts)[4])
{
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        parts[i] = 0;
        if (at > text.size()) continue;
        size_t end = text.find('.', at);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(at, end - at);
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        unsigned long value = std::strtoul(part.c_str(), nullptr, 10);
        if (value > 0xFFFF) return false;
        parts[i] = static_cast<uint16_t>(value);
        at = end + 1;
    }
    return at > text.size();
}

std::string VersionText(const uint16_t (&v)[4])
{
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// The project's own version information, for stubs that carry none.
pe::VersionInfo DefaultVersionInfo()
{
    pe::VersionInfo info;
    ParseVersion(SETUPZIP_VERSION, info.FileVersion);
    ParseVersion(SETUPZIP_VERSION, info.ProductVersion);
    info.Strings = {{"FileDescription", "Setup"},
                    {"FileVersion", VersionText(info.FileVersion)},
                    {"InternalName", "Setup"},
                    {"OriginalFilename", "Setup.exe"},
                    {"ProductName", "Setup"},
                    {"ProductVersion", VersionText(info.ProductVersion)}};
    return info;
}

// Version information from the options over the stub's own (or the project's).
std::string PutVersionInfo(pe::ResourceList& list, const PackOptions& opt)
{
    const pe::Resource* old = nullptr;
    for (const pe::Resource& res : list)
        if (res.Type == pe::IdKey(pe::TypeVersion) && (!old || res.Name < old->Name)) old = &res;
    pe::VersionInfo info;
    bool haveOld = old && pe::ReadVersionInfo(old->Data, info).empty();
    bool given = !opt.Product.empty() || !opt.Company.empty() || !opt.Version.empty();
    if (haveOld && !given) return std::string();
    if (!haveOld) info = DefaultVersionInfo();
    if (!opt.Version.empty()) {
        if (!ParseVersion(opt.Version, info.FileVersion)) return "--version takes X.Y.Z.W, each part 0 to 65535";
        ParseVersion(opt.Version, info.ProductVersion);
        SetString(info.Strings, "FileVersion", VersionText(info.FileVersion));
        SetString(info.Strings, "ProductVersion", VersionText(info.ProductVersion));
    }
    if (!opt.Product.empty()) {
        SetString(info.Strings, "ProductName", opt.Product);
        SetString(info.Strings, "FileDescription", opt.Product + " Setup");
    }
    if (!opt.Company.empty()) SetString(info.Strings, "CompanyName", opt.Company);
    pe::ResourceKey name = old ? old->Name : pe::IdKey(1);
    pe::PutResource(list, pe::IdKey(pe::TypeVersion), name, pe::LanguageEnglishUs, pe::BuildVersionInfo(info));
    return std::string();
}

}  // namespace

std::string MakeProgram(const pe::Bytes& stub, const pe::Bytes& zip, const pe::Bytes& icon, const PackOptions& opt,
                        pe::Bytes& program, PackReport& report)
{
    pe::Image image;
    std::string problem = pe::ReadImage(stub, image);
    if (!problem.empty()) return "the stub: " + problem;
    std::string arch = image.Machine == pe::MachineI386 ? "i686" : image.Machine == pe::MachineAmd64 ? "x86_64" : "";
    if (arch.empty()) return "the stub is a program for another processor";
    if (!opt.Arch.empty() && opt.Arch != arch) return "the stub is an " + arch + " program, not " + opt.Arch;
    if (pe::RemoveSignature(image, problem))
        report.Warnings.push_back("the stub's signature was removed: sign the packed program");
    else if (!problem.empty())
        return "the stub: " + problem;

    pe::ResourceList list;
    problem = pe::ReadResources(image, list);
    if (!problem.empty()) return "the stub's resources: " + problem;
    pe::PutResource(list, pe::NameKey(u"ZIP"), pe::IdKey(1), pe::LanguageNeutral, zip);
    pe::Bytes config = ConfigResource(opt, zip, problem);
    if (!problem.empty()) return problem;
    pe::PutResource(list, pe::NameKey(u"SETUPCFG"), pe::IdKey(setup::ConfigId), pe::LanguageNeutral, config);
    // Without texts of its own the program asks the launcher's question, also
    // when the stub is a program packed before with other texts.
    pe::PutString(list, setup::QuestionCaptionStringId, opt.HaveCaption ? Wide(opt.Caption) : u"",
                  pe::LanguageNeutral);
    pe::PutString(list, setup::QuestionTextStringId, opt.HaveText ? Wide(opt.Text) : u"", pe::LanguageNeutral);
    problem = PutVersionInfo(list, opt);
    if (!problem.empty()) return problem;
    if (!icon.empty()) {
        std::vector<pe::IconImage> images;
        problem = pe::ReadIconFile(icon, images);
        if (!problem.empty()) return opt.Icon + ": " + problem;
        pe::PutIcons(list, images);
    }
    // A build that asks for it gets its time stamp; otherwise the stub's stays.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        unsigned long long seconds = std::strtoull(epoch, &end, 10);
        if (end != epoch && *end == '\0' && seconds <= 0xFFFFFFFFu)
            pe::Put32(&image.File[image.CoffHeader + CoffTimeDateStamp], static_cast<uint32_t>(seconds));
    }
    problem = pe::WriteResources(image, list);
    if (!problem.empty()) return problem;
    program = std::move(image.File);
    return std::string();
}

}  // namespace setupzip
