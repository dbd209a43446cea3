// The default destination folder of each part, worked out once the archive is loaded.
#pragma once
#include <stdint.h>

#include "archive/state.h"

namespace kestrin {
// Leaves the part's default destination folder in state.currentFolder, path macros expanded.
// partRecord is the loaded PartRecord (its folderRegRoot), texts its resolved texts.
void DefaultFolder(const uint8_t* partRecord, const PartTexts& texts);
// Every loaded part's folder in part order, starting from startFolder: a part without a default of
// its own carries over the folder of the part before it. Ends with the selected part's folder current.
void ResolveDefaultFolders(const char* startFolder);
// Rewrites an existing path in place with the long name of every component.
void LongPathForm(char* path, uint32_t capacity);
}  // namespace kestrin
