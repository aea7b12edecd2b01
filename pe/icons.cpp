#include "pe/icons.h"

#include <algorithm>

namespace pe {

namespace {

constexpr uint32_t DirHeaderSize = 6;  // reserved, type (1 for icons), count
constexpr uint32_t FileEntrySize = 16;
constexpr uint32_t GroupEntrySize = 14;
constexpr uint16_t IconKind = 1;
constexpr uint32_t MaxImages = 256;
constexpr uint32_t BitmapHeaderSize = 40;  // BITMAPINFOHEADER

}  // namespace

std::string ReadIconFile(const Bytes& file, std::vector<IconImage>& images)
{
    images.clear();
    if (file.empty()) return "the icon file is empty";
    if (file.size() < DirHeaderSize || Get16(&file[0]) != 0 || Get16(&file[2]) != IconKind)
        return "not an icon file (.ico)";
    uint32_t count = Get16(&file[4]);
    if (count == 0) return "the icon file holds no image";
    if (count > MaxImages) return "the icon file holds too many images";
    if (!InBounds(DirHeaderSize, uint64_t{count} * FileEntrySize, file.size())) return "the icon file is cut short";
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &file[DirHeaderSize + i * FileEntrySize];
        uint32_t size = Get32(e + 8);
        uint32_t at = Get32(e + 12);
        if (size == 0 || !InBounds(at, size, file.size())) return "an image of the icon file lies outside it";
        // Windows draws an icon's image from a PNG file or a bitmap header.
        static const uint8_t Png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        bool png = size >= 8 && std::equal(Png, Png + 8, &file[at]);
        if (!png && (size < BitmapHeaderSize || Get32(&file[at]) != BitmapHeaderSize))
            return "an image of the icon file is neither a PNG image nor a bitmap";
        IconImage image;
        image.Width = e[0];
        image.Height = e[1];
        image.Colors = e[2];
        image.Planes = Get16(e + 4);
        image.BitCount = Get16(e + 6);
        image.Data.assign(file.begin() + at, file.begin() + at + size);
        images.push_back(std::move(image));
    }
    return std::string();
}

void PutIcons(ResourceList& list, const std::vector<IconImage>& images)
{
    ResourceKey groupName = IdKey(1);
    uint16_t language = LanguageEnglishUs;
    const Resource* first = nullptr;
    for (const Resource& res : list)
        if (res.Type == IdKey(TypeGroupIcon) && (!first || res.Name < first->Name)) first = &res;
    if (first) {
        // Copied now because first points into list, and the removals below would leave it
        // dangling. Names sort before numbers, so a named group is chosen over group 1.
        groupName = first->Name;
        language = first->Language;
    }
    RemoveResources(list, IdKey(TypeIcon));
    RemoveResources(list, IdKey(TypeGroupIcon));

    Bytes group;
    Append16(group, 0);
    Append16(group, IconKind);
    Append16(group, static_cast<uint32_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        const IconImage& image = images[i];
        uint16_t id = static_cast<uint16_t>(i + 1);
        group.push_back(image.Width);
        group.push_back(image.Height);
        group.push_back(image.Colors);
        group.push_back(0);
        Append16(group, image.Planes);
        Append16(group, image.BitCount);
        Append32(group, static_cast<uint32_t>(image.Data.size()));
        // Ties this entry to the icon resource added just below; ReadIconGroup follows the same
        // number back.
        Append16(group, id);
        Resource icon;
        icon.Type = IdKey(TypeIcon);
        icon.Name = IdKey(id);
        icon.Language = language;
        icon.Data = image.Data;
        list.push_back(std::move(icon));
    }
    Resource res;
    res.Type = IdKey(TypeGroupIcon);
    res.Name = groupName;
    res.Language = language;
    res.Data = group;
    list.push_back(std::move(res));
}

std::string ReadIconGroup(const ResourceList& list, const Bytes& group, std::vector<IconImage>& images)
{
    images.clear();
    if (group.size() < DirHeaderSize || Get16(&group[2]) != IconKind) return "not an icon group";
    uint32_t count = Get16(&group[4]);
    if (!InBounds(DirHeaderSize, uint64_t{count} * GroupEntrySize, group.size())) return "the icon group is cut short";
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &group[DirHeaderSize + i * GroupEntrySize];
        // The search goes by type and number alone, so the icon's language plays no part.
        const Resource* icon = FindResource(list, IdKey(TypeIcon), IdKey(Get16(e + 12)));
        if (!icon) return "the icon group names an icon that is not there";
        IconImage image;
        image.Width = e[0];
        image.Height = e[1];
        image.Colors = e[2];
        image.Planes = Get16(e + 4);
        image.BitCount = Get16(e + 6);
        image.Data = icon->Data;
        images.push_back(std::move(image));
    }
    return std::string();
}

}  // namespace pe
