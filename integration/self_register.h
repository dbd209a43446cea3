// Self-registration of installed libraries, type libraries and registry scripts.
#pragma once
#include <stdint.h>

namespace kestrin {

// Registers the item whose target path is in state.targetPath by the means its flags name.
// registrationFile is the file to read now: for an item that waits for the restart (status 500) its
// temporary copy, else the target. False only when a postponed registration could not be stored in
// RunOnce.
bool RegisterItem(uint8_t* item, const char* registrationFile);
// Calls the library's own register (true) or unregister (false) entry point.
void CallServerEntry(const char* path, bool registerIt);

}  // namespace kestrin
