#pragma once
#include "archive/state.h"

namespace kestrin {
// Leaves the part's default destination folder in state.currentFolder.
void DefaultFolder(const PartTexts& texts);
}  // namespace kestrin
