// The checks of the install folder before a run: the folder is made sure of (asking before it is
// created) and the free space is compared with what the items need.
#include "engine/folder_check.h"

#include "archive/bytes.h"
#include "archive/items.h"
#include "archive/records.h"
#include "archive/state.h"
#include "archive/text_ids.h"
#include "engine/messages.h"
#include "paths/paths.h"

namespace kestrin {

namespace {

// Sizes are counted in whole clusters: 5000 bytes with 4096-byte clusters become 8192. A cluster
// of 0 leaves the size as it is and avoids a division by zero.
uint64_t RoundUp(uint64_t size, uint64_t cluster) {
  if (cluster == 0) return size;
  return (size + cluster - 1) / cluster * cluster;
}

}  // namespace

FolderCheck PrepareInstallFolder() {
  char* folder = state.currentFolder;
  // The folder is held with its backslash between operations, also when the check fails.
  auto restore = [folder] { AddTrailingBackslash(folder, kPathCapacity); };
  RemoveTrailingBackslash(folder);
  if (!folder[0]) return kFolderInvalid;
  // targetPath is only scratch space here, so its earlier content is lost. A result of 0, or one
  // that does not fit, leaves the folder text unexpanded.
  uint32_t n = FullPathName(folder, state.targetPath, sizeof state.targetPath);
  if (n > 0 && n < sizeof state.targetPath && state.targetPath[0]) {
    if (n >= kPathCapacity - 1) {  // the folder and its backslash must fit the 260-byte buffer
      restore();
      return kFolderInvalid;
    }
    CopyText(folder, state.targetPath, kPathCapacity);
  }
  if (TextLength(folder) >= kPathCapacity - 1) return kFolderInvalid;
  if (FolderExists(folder)) {
    AddTrailingBackslash(folder, kPathCapacity);
    return kFolderReady;
  }
  // Silent mode and an empty question text both count as consent; otherwise only Yes goes on.
  const char* question = LookupString(kGroupMessages, kTextCreateFolder);
  if (!state.silentMode && question[0] && ShowMessage(question, kMessageQuestion) != kAnswerYes) {
    AddTrailingBackslash(folder, kPathCapacity);
    return kFolderDeclined;
  }
  AddTrailingBackslash(folder, kPathCapacity);
  if (state.previewMode) return kFolderReady;
  // The call's result is not used; whether the folder exists afterwards decides.
  CreateFolderTree(folder);
  RemoveTrailingBackslash(folder);
  bool exists = FolderExists(folder);
  AddTrailingBackslash(folder, kPathCapacity);
  return exists ? kFolderReady : kFolderInvalid;
}

// Adds up how much each target grows, plus the largest single item, because a new file is written
// beside the old one before it takes its place. Replacing 12 KB by 12 KB grows nothing but still
// asks for 12 KB.
SpaceCheck CheckDiskSpace() {
  uint32_t clusterKB = 1;
  uint32_t freeKB = FreeSpaceKB(state.currentFolder, &clusterKB);
  uint64_t cluster = uint64_t{clusterKB} * 1024;
  state.readOnlySeen = false;
  bool assumeNew = state.currentPartRecord && (part::partFlags(state.currentPartRecord) & part::kAssumeNewFiles);

  uint64_t sum = 0, largest = 0;
  uint8_t* it = state.currentItems;
  for (uint32_t i = 0; it && i < state.currentItemCount; ++i, it = NextItem(it)) {
    uint32_t flags = item::itemFlags(it);
    if (flags & (item::kSourceItem | item::kFolderItem)) continue;
    uint64_t need = RoundUp(item::fileSize(it), cluster);
    if (need > largest) largest = need;
    bool font = item::targetFolder(it) == item::kFolderFonts;
    // These items count in full without a look at the disk. Fonts go on regardless, since an
    // existing one must be marked below.
    if (assumeNew && !font && !(flags & item::kCheckExisting)) {
      sum += need;
      continue;
    }
    ResolveTargetPath(it);
    if (!state.targetPath[0]) continue;
    uint32_t attributes = FileAttributes(state.targetPath);
    if (attributes == kNoAttributes) {
      sum += need;
      continue;
    }
    // An existing file that cannot be opened keeps old at 0, so the new size counts in full.
    uint64_t old = 0;
    File existing = OpenFile(state.targetPath, kOpenRead);
    if (IsValidFile(existing)) {
      old = RoundUp(FileSize(existing), cluster);
      CloseFile(existing);
    }
    if (need > old) sum += need - old;
    if (font)
      put32(it + item::kItemFlags, flags | item::kNotLogged);  // an existing font stays at uninstall
    else if (attributes & kAttrReadOnly)
      state.readOnlySeen = true;
  }
  if (freeKB == kSpaceUnknown || freeKB == kSpace4TB) return kSpaceEnough;
  uint64_t neededKB = (sum + largest) / 1024;
  // An exact fit is short: 500 KB needed with 500 KB free fails.
  return neededKB >= freeKB ? kSpaceShort : kSpaceEnough;
}

// Simpler than CheckDiskSpace: source and folder items count too, and existing files are not
// subtracted. Unknown free space shows as 0 here, though the check lets it pass.
SpaceFigures ComputeSpaceFigures() {
  uint32_t clusterKB = 1;
  uint32_t freeKB = FreeSpaceKB(state.currentFolder, &clusterKB);
  if (freeKB == kSpaceUnknown) freeKB = 0;
  uint64_t cluster = uint64_t{clusterKB} * 1024;
  uint64_t needed = 0;
  uint8_t* it = state.currentItems;
  for (uint32_t i = 0; it && i < state.currentItemCount; ++i, it = NextItem(it))
    needed += RoundUp(item::fileSize(it), cluster);
  SpaceFigures f;
  // Rounds up without adding to freeKB first, which could wrap near the 32-bit limit: 1025 KB
  // gives 2 MB.
  f.availableMB = freeKB / 1024 + (freeKB % 1024 ? 1 : 0);
  uint64_t mb = (needed + 1048575) / 1048576;
  f.neededMB = mb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(mb);
  return f;
}

}  // namespace kestrin
