// The Add/Remove Programs entry and the remembered install folder of the current part.
#pragma once
#include <stdint.h>

namespace kestrin {

// Written by the uninstall log's writer between its shortcut records and the RegistryList.
void WriteAddRemoveEntry();
// True when name can be one registry key name below Uninstall\: not empty, no backslash, at most 255
// characters. A backslash would make the entry a path of two keys, somewhere else in the registry.
bool IsSingleKeyName(const char* name);
// KB (rounded up) of the current part's files as installed: updated, new, unchanged or at restart.
uint32_t InstalledKilobytes();
// The install folder under the part's registry value and INI entry, when the part asks for them.
void SaveInstallFolder();

}  // namespace kestrin
