#include "archive/default_folder.h"

#include "archive/bytes.h"

namespace kestrin {

// The archive's own default; remembered folders (registry, INI) and path macros join with the path
// helpers of the install engine.
void DefaultFolder(const PartTexts& texts) {
  if (texts.defaultFolder && !SameTextNoCase(texts.defaultFolder, "#parent#"))
    CopyText(state.currentFolder, texts.defaultFolder, kPathCapacity);
}

}  // namespace kestrin
