// Engine-internal: the owned names of temporary files whose move into place waits for the finishing
// step. An ItemRecord's pendingTempName field is 32 bits wide, so it holds a handle into this table
// (index + 1; 0 means none), never a pointer.
#pragma once
#include <stdint.h>

namespace kestrin {

// Gives the item an owned copy of name; false when no memory could be had (the field stays 0).
bool StorePendingName(uint8_t* item, const char* name);
// The item's pending name, or null. A handle that this table did not give to this item is none.
const char* PendingName(const uint8_t* item);
// Frees the item's name (if any) and clears its field.
void FreePendingName(uint8_t* item);

}  // namespace kestrin
