// The values of an Add/Remove Programs entry, each written and logged; the finishing step opens the
// key and calls in here.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

namespace kestrin {

// True when name can be one registry key name below Uninstall\: not empty, no backslash, at most 255
// characters. A backslash would make the entry a path of two keys, somewhere else in the registry.
bool IsSingleKeyName(const char* name);
// REG_SZ without the terminator, and a log line "  NAME = TEXT".
void SetEntryText(RegKey key, const char* name, const char* text);
// The values that the current part's AddRemoveDetails record asks for; nothing without the record.
void WriteAddRemoveDetails(RegKey key);
// KB (rounded up) of the current part's files as installed: updated, new, unchanged or at restart.
uint32_t InstalledKilobytes();

}  // namespace kestrin
