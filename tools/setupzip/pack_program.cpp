// The packed program: the stub with the package as its resource ZIP/1, the
// question's texts, version information and icon, its checksum right.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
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
#include "unzip/engine_state.h"

#ifndef SETUPZIP_VERSION
// Used when the build defines no version; ParseVersion fills the missing fourth part, giving
// 0.0.0.0.
#define SETUPZIP_VERSION "0.0.0"
#endif

namespace setupzip {

namespace {

// Offset within the COFF file header, behind Machine and NumberOfSections of two bytes each.
constexpr uint32_t CoffTimeDateStamp = 4;

std::u16string Wide(const std::string& text)
{
    std::u16string out;
    // The result is not looked at: callers must pass valid UTF-8, which Pack checks before it
    // calls MakeProgram.
    pe::Utf8ToUtf16(text, out);
    return out;
}

// "X.Y.Z.W" (later parts may be left out) into four numbers; false when it is not one.
bool ParseVersion(const std::string& text, uint16_t (&parts)[4])
{
    // Where the next part starts. It passes the end of the text only once the last part has been
    // read, which makes the remaining parts zero: "1.2" leaves it at 4, beyond the length 3, and
    // gives 1.2.0.0.
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        parts[i] = 0;
        if (at > text.size()) continue;
        size_t end = text.find('.', at);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(at, end - at);
        // An empty part fails here, so "", "1." and "1..2" are refused. Five digits at most keep
        // strtoul from overflowing; 65536 still gets through and is caught by the range test
        // below.
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        unsigned long value = std::strtoul(part.c_str(), nullptr, 10);
        if (value > 0xFFFF) return false;
        parts[i] = static_cast<uint16_t>(value);
        at = end + 1;
    }
    return at > text.size();
}

std::string OutputFileName(const PackOptions& opt)
{
    return std::filesystem::u8path(opt.Output).filename().u8string();
}

std::string VersionText(const uint16_t (&v)[4])
{
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

// The version as the question says it: "7.5" for 7.5.0.0, two parts at least.
std::string ShortVersion(const uint16_t (&v)[4])
{
    int parts = 4;
    while (parts > 2 && v[parts - 1] == 0) --parts;
    std::string text = std::to_string(v[0]);
    for (int i = 1; i < parts; ++i) text += "." + std::to_string(v[i]);
    return text;
}

// The question's caption and text from the options when not given: the
// product and its version, or nothing that names a product.
void QuestionTexts(const PackOptions& opt, std::string& caption, std::string& text)
{
    std::string named = opt.Product;
    uint16_t version[4];
    if (!named.empty() && !opt.Version.empty() && ParseVersion(opt.Version, version))
        named += " " + ShortVersion(version);
    caption = opt.HaveCaption ? opt.Caption : opt.Product.empty() ? "Setup" : opt.Product + " Setup";
    text = opt.HaveText ? opt.Text
                        : "Setup will now install " + (named.empty() ? std::string("the program") : named) +
                              " to your computer.\r\rContinue Setup?";
}

// Version information from the options alone (a stub packed before keeps
// nothing of its publisher's); without --version the stub's numbers, or the
// project's when it carries none.
std::string PutVersionInfo(pe::ResourceList& list, const PackOptions& opt)
{
    const pe::Resource* old = nullptr;
    for (const pe::Resource& res : list)
        if (res.Type == pe::IdKey(pe::TypeVersion) && (!old || res.Name < old->Name)) old = &res;
    pe::VersionInfo info;
    if (!old || !pe::ReadVersionInfo(old->Data, info).empty()) {
        info = pe::VersionInfo();
        ParseVersion(SETUPZIP_VERSION, info.FileVersion);
        ParseVersion(SETUPZIP_VERSION, info.ProductVersion);
    }
    if (!opt.Version.empty()) {
        if (!ParseVersion(opt.Version, info.FileVersion)) return "--version takes X.Y.Z.W, each part 0 to 65535";
        ParseVersion(opt.Version, info.ProductVersion);
    }
    std::string product = opt.Product.empty() ? "Setup" : opt.Product;
    info.Strings.clear();
    if (!opt.Company.empty()) info.Strings.emplace_back("CompanyName", opt.Company);
    info.Strings.emplace_back("FileDescription", opt.Product.empty() ? "Setup" : opt.Product + " Setup");
    info.Strings.emplace_back("FileVersion", VersionText(info.FileVersion));
    info.Strings.emplace_back("InternalName", "Setup");
    info.Strings.emplace_back("OriginalFilename", OutputFileName(opt));
    info.Strings.emplace_back("ProductName", product);
    info.Strings.emplace_back("ProductVersion", VersionText(info.ProductVersion));
    pe::Bytes data = pe::BuildVersionInfo(info);
    if (data.empty())
        return std::string(opt.Product.size() >= opt.Company.size() ? "--product" : "--company") +
               " is too long for the program's version information (Windows holds at most 65535 bytes of it, "
               "in UTF-16 with --product, --company and the -o name together)";
    pe::ResourceKey name = old ? old->Name : pe::IdKey(1);
    pe::PutResource(list, pe::IdKey(pe::TypeVersion), name, pe::LanguageEnglishUs, data);
    return std::string();
}

// Text as XML character data or an attribute value.
std::string XmlEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// An assembly name's part: its letters and digits (ASCII; what else a name
// holds is dropped).
std::string IdentityPart(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        if (std::isalnum(c) && c < 0x80) out += static_cast<char>(c);
    return out;
}

// Replaces the value of attribute in the element starting at `at`; false when absent.
bool ReplaceAttribute(std::string& xml, size_t at, const std::string& attribute, const std::string& value)
{
    size_t end = xml.find('>', at);
    size_t name = xml.find(" " + attribute + "=\"", at);
    if (end == std::string::npos || name == std::string::npos || name > end) return false;
    size_t open = name + attribute.size() + 3;
    size_t close = xml.find('"', open);
    if (close == std::string::npos || close > end) return false;
    xml.replace(open, close - open, value);
    return true;
}

// The stub's manifest with the program's identity (Company.Product.Setup
// and the version) and description.
std::string PutManifest(pe::ResourceList& list, const PackOptions& opt)
{
    const pe::Resource* old = nullptr;
    for (const pe::Resource& res : list)
        if (res.Type == pe::IdKey(pe::TypeManifest)) old = &res;
    if (!old) return "the stub carries no manifest";
    std::string xml(old->Data.begin(), old->Data.end());
    std::string identity;
    for (const std::string* part : {&opt.Company, &opt.Product}) {
        std::string p = IdentityPart(*part);
        if (!p.empty()) identity += p + ".";
    }
    identity += "Setup";
    size_t element = xml.find("<assemblyIdentity");
    uint16_t version[4];
    bool ok = element != std::string::npos && ReplaceAttribute(xml, element, "name", identity) &&
              (opt.Version.empty() || !ParseVersion(opt.Version, version) ||
               ReplaceAttribute(xml, element, "version", VersionText(version)));
    size_t open = xml.find("<description>");
    size_t close = xml.find("</description>");
    if (!ok || open == std::string::npos || close == std::string::npos || close < open)
        return "the stub's manifest has no identity and description to replace";
    open += 13;
    xml.replace(open, close - open, XmlEscaped(opt.Product.empty() ? "Setup" : opt.Product + " Setup"));
    pe::Resource res = *old;
    pe::PutResource(list, res.Type, res.Name, res.Language, pe::Bytes(xml.begin(), xml.end()));
    return std::string();
}

bool IsOurStub(const pe::ResourceList& list)
{
    const pe::Resource* marker = pe::FindResource(list, pe::IdKey(pe::TypeRcData), pe::NameKey(setup::StubMarkerName));
    size_t n = sizeof setup::StubMarkerValue - 1;
    return marker && marker->Data.size() >= n && std::equal(setup::StubMarkerValue, setup::StubMarkerValue + n, marker->Data.begin());
}

}  // namespace

std::string CheckStub(const pe::Bytes& stub)
{
    pe::Image image;
    pe::ResourceList list;
    if (!pe::ReadImage(stub, image).empty() || !pe::ReadResources(image, list).empty() || !IsOurStub(list))
        return "the stub is not a setupzip launcher stub (launcher/SetupStub.exe of this project, or a program "
               "pack made)";
    return std::string();
}

std::string CheckPackOptions(const PackOptions& opt, const pe::Bytes& icon)
{
    std::string caption, text;
    QuestionTexts(opt, caption, text);
    if (caption.size() >= setup::QuestionCaptionRoom)
        return "--product is too long for the question's caption (" + std::to_string(caption.size()) +
               " bytes; the launcher holds " + std::to_string(setup::QuestionCaptionRoom - 1) + "); give --caption";
    if (text.size() >= setup::QuestionTextRoom)
        return "--product is too long for the question (" + std::to_string(text.size()) + " bytes; the launcher holds " +
               std::to_string(setup::QuestionTextRoom - 1) + "); give --text";
    pe::ResourceList list;
    std::string problem = PutVersionInfo(list, opt);
    if (!problem.empty()) return problem;
    if (!opt.Icon.empty()) {
        std::vector<pe::IconImage> images;
        problem = pe::ReadIconFile(icon, images);
        if (!problem.empty()) return opt.Icon + ": " + problem;
    }
    return std::string();
}

namespace {

// MakeProgram of either kind: zip carried as the resource ZIP/1, or (zip
// null) the package after the image.
// The resource path takes zip's bytes (moved into the resource list: a
// package held once, not twice).
std::string BuildProgram(const pe::Bytes& stub, pe::Bytes* zip, PackageAfterImage* after, const pe::Bytes& icon,
                         const PackOptions& opt, pe::Bytes& program, PackReport& report)
{
    std::string problem = CheckPackOptions(opt, icon);
    if (!problem.empty()) return problem;
    pe::Image image;
    problem = pe::ReadImage(stub, image);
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
    if (!IsOurStub(list))
        return "the stub is not a setupzip launcher stub (launcher/SetupStub.exe of this project, or a program "
               "pack made)";
    // A program pack made, given as the stub, leaves its own package behind:
    // the resource, or what follows its image.
    pe::ResourceKey zipType = pe::NameKey(u"ZIP"), zipName = pe::IdKey(1);
    pe::RemoveResources(list, zipType, &zipName);
    if (const pe::Resource* old = pe::FindResource(list, pe::NameKey(u"SETUPCFG"), pe::IdKey(setup::ConfigId))) {
        const pe::Bytes& c = old->Data;
        if (c.size() >= setup::ConfigHeaderSize + setup::ConfigPlacementSize &&
            std::equal(setup::ConfigMagic, setup::ConfigMagic + 5, c.begin()) && (c[5] & setup::ConfigAfterImage)) {
            uint64_t at = pe::Get32(&c[setup::ConfigHeaderSize]) |
                          uint64_t{pe::Get32(&c[setup::ConfigHeaderSize + 4])} << 32;
            if (at < image.File.size()) image.File.resize(at);
        }
    }
    uint32_t crc = after ? after->Crc : 0;
    if (zip) {
        crc = ~unzip::UpdateCrc32(0xFFFFFFFFu, zip->data(), zip->size());
        pe::Resource package;
        package.Type = zipType;
        package.Name = zipName;
        package.Language = pe::LanguageNeutral;
        package.Data = std::move(*zip);
        list.push_back(std::move(package));
    }
    std::string caption, text;
    QuestionTexts(opt, caption, text);
    pe::PutString(list, setup::QuestionCaptionStringId, Wide(caption), pe::LanguageNeutral);
    pe::PutString(list, setup::QuestionTextStringId, Wide(text), pe::LanguageNeutral);
    problem = PutVersionInfo(list, opt);
    if (!problem.empty()) return problem;
    problem = PutManifest(list, opt);
    if (!problem.empty()) return problem;
    if (!opt.Icon.empty()) {
        std::vector<pe::IconImage> images;
        pe::ReadIconFile(icon, images);
        pe::PutIcons(list, images);
    }
    // A build that asks for it gets its time stamp; otherwise the stub's stays.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        char* end = nullptr;
        unsigned long long seconds = std::strtoull(epoch, &end, 10);
        if (end != epoch && *end == '\0' && seconds <= 0xFFFFFFFFu)
            pe::Put32(&image.File[image.CoffHeader + CoffTimeDateStamp], static_cast<uint32_t>(seconds));
    }
    // The configuration says where a package after the image starts, which
    // the resources written before it decide: a first pass finds the place
    // (the record's size does not depend on it), the second writes it.
    // (The resource path writes once, on the list and image themselves: they
    // hold the package.)
    for (int pass = 0; pass < (after ? 2 : 1); ++pass) {
        pe::Bytes config = ConfigResource(opt, crc, after, problem);
        if (!problem.empty()) return problem;
        pe::PutResource(list, pe::NameKey(u"SETUPCFG"), pe::IdKey(setup::ConfigId), pe::LanguageNeutral, config);
        pe::Image written = after ? image : pe::Image();
        pe::Image& target = after ? written : image;
        problem = pe::WriteResources(target, list);
        if (!problem.empty()) return problem;
        program = std::move(target.File);
        if (after) after->At = (program.size() + 7) / 8 * 8;
    }
    if (!after) return std::string();
    // The checksum of the whole file: the image, the package, the padding after it.
    program.resize(after->At, 0);
    pe::Image headers;
    std::string unchanged = pe::ReadImage(program, headers);
    if (!unchanged.empty()) return "the program: " + unchanged;
    uint32_t at = pe::CheckSumPos(headers);
    pe::Put32(&program[at], 0);
    uint64_t sum = pe::SumWords(program.data(), program.size()) + after->WordSum;
    pe::Put32(&program[at], pe::FinishCheckSum(sum, AfterImageFileEnd(*after)));
    return std::string();
}

}  // namespace

std::string MakeProgram(const pe::Bytes& stub, const pe::Bytes& zip, const pe::Bytes& icon, const PackOptions& opt,
                        pe::Bytes& program, PackReport& report)
{
    pe::Bytes copy = zip;
    return BuildProgram(stub, &copy, nullptr, icon, opt, program, report);
}

std::string MakeProgram(const pe::Bytes& stub, pe::Bytes&& zip, const pe::Bytes& icon, const PackOptions& opt,
                        pe::Bytes& program, PackReport& report)
{
    return BuildProgram(stub, &zip, nullptr, icon, opt, program, report);
}

std::string MakeProgram(const pe::Bytes& stub, PackageAfterImage& package, const pe::Bytes& icon,
                        const PackOptions& opt, pe::Bytes& program, PackReport& report)
{
    return BuildProgram(stub, nullptr, &package, icon, opt, program, report);
}

}  // namespace setupzip
