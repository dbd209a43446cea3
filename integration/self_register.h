// Self-registration of installed libraries and programs.
#pragma once
#include <stdint.h>

namespace kestrin {

// Registers the item's file at state.targetPath by the means its flags name; false when a postponed
// registration could not be stored.
bool RegisterItem(uint8_t* item);
// Calls the library's own register (true) or unregister (false) entry point.
void CallServerEntry(const char* path, bool registerIt);

}  // namespace kestrin
