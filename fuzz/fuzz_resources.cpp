// The resource reader over any bytes taken as a program, and the writer's
// round trip: what it writes reads back as the same resources.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include "pe/icons.h"
#include "pe/pe_image.h"
#include "pe/resource_tree.h"
#include "pe/version_info.h"
#include "pe/write_resources.h"

namespace {

// Orders by all five fields that Same compares. With fewer, resources sharing a type, name and
// language could sort differently in the two lists and look changed.
bool Before(const pe::Resource& a, const pe::Resource& b)
{
    if (!(a.Type == b.Type)) return a.Type < b.Type;
    if (!(a.Name == b.Name)) return a.Name < b.Name;
    return std::tie(a.Language, a.CodePage, a.Data) < std::tie(b.Language, b.CodePage, b.Data);
}

bool Same(const pe::Resource& a, const pe::Resource& b)
{
    return a.Type == b.Type && a.Name == b.Name && a.Language == b.Language && a.CodePage == b.CodePage &&
           a.Data == b.Data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pe::Bytes bytes(data, data + size);
    std::vector<pe::IconImage> images;
    // The same bytes are also tried as an icon file, before the checks below can end the run.
    pe::ReadIconFile(bytes, images);
    pe::Image image;
    // These functions return a problem text, empty on success. Input that is refused is a normal
    // end, not a failure.
    if (!pe::ReadImage(bytes, image).empty()) return 0;
    pe::ResourceList list;
    if (!pe::ReadResources(image, list).empty()) return 0;
    for (const pe::Resource& res : list) {
        pe::VersionInfo info;
        if (res.Type == pe::IdKey(pe::TypeVersion)) pe::ReadVersionInfo(res.Data, info);
        if (res.Type == pe::IdKey(pe::TypeGroupIcon)) pe::ReadIconGroup(list, res.Data, images);
    }
    std::string problem;
    pe::RemoveSignature(image, problem);
    if (!pe::WriteResources(image, list).empty()) return 0;
    pe::Image again;
    pe::ResourceList back;
    // Once the writer has reported success, its output must be readable, so a refusal here is a
    // bug.
    if (!pe::ReadImage(image.File, again).empty() || !pe::ReadResources(again, back).empty()) __builtin_trap();
    if (pe::Get32(&again.File[pe::CheckSumPos(again)]) != pe::ComputeCheckSum(again.File, pe::CheckSumPos(again)))
        __builtin_trap();
    // Sorting both lists leaves the writer free to store resources in another order.
    std::sort(list.begin(), list.end(), Before);
    std::sort(back.begin(), back.end(), Before);
    // The sizes are compared first because std::equal would otherwise read past the end of a
    // shorter second list.
    if (list.size() != back.size() || !std::equal(list.begin(), list.end(), back.begin(), Same)) __builtin_trap();
    return 0;
}
