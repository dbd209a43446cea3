// ResolveTargetPath: the one place that turns an item into its target path.
#include "archive/bytes.h"
#include "archive/items.h"
#include "archive/state.h"
#include "paths/paths.h"
#include "paths/text.h"

namespace kestrin {

int ResolveTargetPath(uint8_t* record) {
  constexpr uint32_t kTargetCapacity = sizeof state.targetPath;
  char* target = state.targetPath;
  const char* name = ItemString(record, 0);
  CopyText(target, state.currentFolder, kTargetCapacity);

  if (item::itemFlags(record) & item::kSourceItem) {
    // The setup program's folder plus string 0.
    CopyText(target, state.archivePath, kTargetCapacity);
    char* last = pathtext::FindLast(target, '\\');
    if (last)
      CopyText(last + 1, name, kTargetCapacity - static_cast<uint32_t>(last + 1 - target));
    else
      CopyText(target, name, kTargetCapacity);
    return 0;
  }

  bool whole = false, test = false;
  int busy = 0;
  switch (item::targetFolder(record)) {
    case item::kFolderInstall:
      whole = true;
      break;
    case item::kFolderWindows:
      WindowsFolder(target, kPathCapacity);
      break;
    case item::kFolderSharedSystem: {
      RemoveTrailingBackslash(target);
      // The Windows folder, the recommended folder and a spare buffer for the version service.
      char* buffers = static_cast<char*>(Allocate(3 * kPathCapacity));
      if (!buffers) {
        SystemFolder(target, kPathCapacity);
        break;
      }
      char* windows = buffers;
      char* recommended = buffers + kPathCapacity;
      windows[0] = recommended[0] = 0;
      WindowsFolder(windows, kPathCapacity);
      uint32_t answer = FindSharedFileFolder(pathtext::BaseName(name), windows, target, recommended);
      if (answer & kVffFileInUse)
        busy = 1;
      else
        test = true;
      if (recommended[0])
        CopyText(target, recommended, kPathCapacity);
      else
        SystemFolder(target, kPathCapacity);
      FreeBlock(buffers);
      break;
    }
    case item::kFolderFonts:
      SpecialFolderPath(target, kCsidlFonts);
      test = true;
      break;
    case item::kFolderDesktop:
      SpecialFolderPath(target, kCsidlDesktopDirectory);
      break;
    case item::kFolderMacro:
      ExpandMacros(target, ItemString(record, 9), kPathCapacity);
      break;
    case item::kFolderDocuments:
      SpecialFolderPath(target, kCsidlPersonal);
      whole = true;
      break;
    case item::kFolderAppData:
      SpecialFolderPath(target, kCsidlAppData);
      whole = true;
      break;
    default:  // 4, 6, 7 and every value above 10: the install folder
      break;
  }
  // A special folder that cannot be found leaves the install folder in place.
  AddTrailingBackslash(target, kTargetCapacity);
  pathtext::AppendText(target, whole ? name : pathtext::BaseName(name), kTargetCapacity);
  return test ? IsLockedFile(target) : busy;
}

}  // namespace kestrin
