// Setup records in place: offsets resolved into addresses, the current part, texts by (group, index).
#pragma once
#include <stdint.h>

#include "archive/state.h"

namespace kestrin {

// False when a page-template offset lies outside the record.
bool ResolveSettings(const uint8_t* record, uint32_t size);
// Fills state.partTexts[index]; false when a text or string group runs outside the record.
bool ResolvePartRecord(int index);
void SelectPart(int index);
// The text (group, index) of the current part; the empty text when the group or index is missing.
const char* LookupString(int group, int index);
// The same lookup over a resolved group.
const char* GroupString(const uint8_t* group, int index);

// Root index of a remembered folder's key: 0 classes root, 2 local machine, 3 users, 4 local machine
// (with current user as the second place), 1 and any other value current user.
constexpr uint32_t kRootMachineThenUser = 4;
RegKey RootKey(uint32_t index);

}  // namespace kestrin
