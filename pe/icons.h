// Icons: an .ico file's images as the program's icon resources and the group
// that Windows shows for the program.
#pragma once

#include <string>
#include <vector>

#include "pe/bytes.h"
#include "pe/resource_tree.h"

namespace pe {

struct IconImage {
    uint8_t Width = 0, Height = 0, Colors = 0;  // 0 stands for 256 (width, height) or none (colors)
    uint16_t Planes = 0, BitCount = 0;
    Bytes Data;  // a PNG or a BMP without its file header, as in the .ico
};

// The images of an .ico file. "" or why it is not one.
std::string ReadIconFile(const Bytes& file, std::vector<IconImage>& images);

// Replaces the program's icons by images: every icon and icon group goes, the
// images become icons 1..n and one group lists them, under the name and
// language of the program's first group (1 and US English when it had none).
void PutIcons(ResourceList& list, const std::vector<IconImage>& images);

// The images a group resource lists, each found among the icons of list. "" or why not.
std::string ReadIconGroup(const ResourceList& list, const Bytes& group, std::vector<IconImage>& images);

}  // namespace pe
