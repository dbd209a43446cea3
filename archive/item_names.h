// Item names stay inside the folder they are appended to: no "..", no drive, no rooted or network
// path, no device and no alternate stream. The builder never writes anything else; the setup program
// refuses an archive that does, before anything is written, and the inspectors report it.
#pragma once
#include <stdint.h>

namespace kestrin {

// True when name (string 0 of an item), appended to a folder with its backslash, names that folder or
// something below it.
bool IsContainedItemName(const char* name);
// The index of the first item of a validated ItemList whose name could leave its folder, or -1.
int32_t FirstEscapingItem(const uint8_t* list);

}  // namespace kestrin
