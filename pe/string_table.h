// String resources: kept by Windows in blocks of sixteen (block id/16 + 1),
// each string its length in 16-bit units followed by them.
#pragma once

#include <cstdint>
#include <string>

#include "pe/resource_tree.h"

namespace pe {

// Sets string id, keeping the other strings of its block (a block that cannot
// be read is started afresh). An empty text removes the string; a block left
// without strings goes.
void PutString(ResourceList& list, uint16_t id, const std::u16string& text, uint16_t language);

// String id; false when there is none or it is empty.
bool GetString(const ResourceList& list, uint16_t id, std::u16string& text);

}  // namespace pe
