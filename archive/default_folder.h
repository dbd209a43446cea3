#pragma once
#include <stdint.h>

#include "archive/state.h"

namespace kestrin {
// Leaves the part's default destination folder in state.currentFolder, path macros expanded.
// partRecord is the loaded PartRecord (its folderRegRoot), texts its resolved texts.
void DefaultFolder(const uint8_t* partRecord, const PartTexts& texts);
}  // namespace kestrin
