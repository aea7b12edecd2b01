// Writes a resource list back into a program: the resource directory rebuilt
// into the last section, the headers and the checksum kept right.
#pragma once

#include <string>

#include "pe/pe_image.h"
#include "pe/resource_tree.h"

namespace pe {

// The resource directory for list as it is placed at address: directories,
// data entries, names, then each resource's bytes on an 8-byte boundary.
// Sorted as Windows looks resources up; no time stamp.
Bytes BuildResourceData(const ResourceList& list, uint32_t address);

// Puts list into image as its resources, rebuilt where the old ones were (no
// byte of them stays); the sections after them, which must be ones nothing
// refers to once loaded (relocations, debug information), move up or down,
// and the directories and symbols in them with them. A program without
// resources gets them as a new last section. SizeOfImage, the initialised
// data size, the resource directory and the checksum follow. A signature must
// be gone first. "" or why not.
std::string WriteResources(Image& image, const ResourceList& list);

}  // namespace pe
