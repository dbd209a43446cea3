// Path and directory helpers: backslash rules, extensions, display shortening, folder
// trees, free space, the busy test, file checksums and the install-folder checks.
#include "archive/bytes.h"
#include "archive/items.h"
#include "archive/records.h"
#include "archive/state.h"
#include "paths/paths.h"
#include "paths/text.h"
#include "ui/message_box.h"

namespace kestrin {

using pathtext::FindChar;
using pathtext::FindLast;

namespace {

bool IsDriveRoot(const char* p) { return p[0] && p[1] == ':' && p[2] == '\\'; }
bool IsNetworkPath(const char* p) { return p[0] == '\\' && p[1] == '\\'; }

uint64_t RoundUp(uint64_t size, uint64_t cluster) {
  if (cluster == 0) return size;
  return (size + cluster - 1) / cluster * cluster;
}

// Tests the folder and creates it when it is missing; false when it is still missing afterwards.
bool EnsureFolder(const char* folder) {
  if (FolderExists(folder)) return true;
  return CreateFolder(folder) || FolderExists(folder);
}

constexpr uint32_t kChecksumBlock = 16384;

}  // namespace

void AddTrailingBackslash(char* path) {
  uint32_t n = TextLength(path);
  if (n == 0 || path[n - 1] == '\\') return;
  path[n] = '\\';
  path[n + 1] = 0;
}

void RemoveTrailingBackslash(char* path) {
  uint32_t n = TextLength(path);
  if (n > 3 && path[n - 1] == '\\') path[n - 1] = 0;
}

void ReplaceExtension(char* path, const char* extension) {
  char* dot = FindLast(path, '.');
  if (dot && !FindChar(dot, '\\'))
    CopyText(dot, extension, TextLength(extension) + 1);
  else
    CopyText(path + TextLength(path), extension, TextLength(extension) + 1);
}

void ShortenPath(char* path, uint32_t width) {
  uint32_t length = TextLength(path);
  if (length <= width) return;
  char* first = FindChar(path, '\\');
  char* last = FindLast(path, '\\');
  if (!first || last - first < 4) return;
  uint32_t tail = TextLength(last);
  char* cut = first + 1;
  char* sep = first;
  while (last - sep >= 4 && static_cast<uint32_t>(sep - path) + tail < width) {
    cut = sep + 1;
    sep = FindChar(sep + 1, '\\');
    if (!sep) break;
  }
  // last - cut >= 3 here, so "..." never runs over the tail that follows it.
  pathtext::MoveBytes(cut + 3, last, tail + 1);
  cut[0] = cut[1] = cut[2] = '.';
}

int CreateFolderTree(const char* path) {
  uint32_t length = TextLength(path);
  char* copy = static_cast<char*>(Allocate(length + 4));
  if (!copy) return -1;
  char* folder = static_cast<char*>(Allocate(kPathCapacity));
  if (!folder) {
    FreeBlock(copy);
    return -1;
  }
  CopyText(copy, path, length + 1);
  if (char* last = FindLast(copy, '\\')) last[1] = 0;  // a file path yields its folder

  // The backslash that ends the root; components start behind it. Server and share are never made.
  bool network = IsNetworkPath(copy);
  char* root = nullptr;
  if (network) {
    root = FindChar(copy + 2, '\\');
    if (root) root = FindChar(root + 1, '\\');
  } else if (IsDriveRoot(copy)) {
    root = copy + 2;
  } else {
    root = FindChar(copy, '\\');
  }

  bool failed = false;
  char* sep = root ? FindChar(root + 1, '\\') : nullptr;
  // Usually the deepest folder exists already (every file of a folder after the first): one test
  // then answers for all the folders above it.
  bool exists = false;
  if (sep && length < kPathCapacity) {
    CopyText(folder, copy, kPathCapacity);
    RemoveTrailingBackslash(folder);
    exists = FolderExists(folder);
  }
  if (exists) {
    sep = nullptr;
  } else if (!sep) {
    // No separator behind the root: the text is one folder. A bare root (a drive root, or a
    // network share) is only tested, never made.
    CopyText(folder, copy, kPathCapacity);
    RemoveTrailingBackslash(folder);
    if (TextLength(copy) >= kPathCapacity)
      failed = true;
    else if (network || (IsDriveRoot(copy) && !copy[3]))
      failed = !FolderExists(folder);
    else if (folder[0])
      failed = !EnsureFolder(folder);
  }
  for (; sep && !failed; sep = FindChar(sep + 1, '\\')) {
    uint32_t n = static_cast<uint32_t>(sep - copy);
    if (n >= kPathCapacity) {
      failed = true;
      break;
    }
    CopyText(folder, copy, n + 1);
    if (!EnsureFolder(folder)) failed = true;
  }
  FreeBlock(folder);
  FreeBlock(copy);
  return failed ? 1 : 0;
}

uint32_t FreeSpaceKB(const char* path, uint32_t* clusterKB) {
  if (clusterKB) *clusterKB = 1;
  if (!path || !path[0]) return kSpaceUnknown;
  char root[kPathCapacity + 1];
  CopyText(root, path, kPathCapacity);
  if (IsDriveRoot(root)) root[3] = 0;

  uint32_t result = kSpaceUnknown;
  char query[kPathCapacity + 1];
  CopyText(query, root, kPathCapacity);
  if (IsNetworkPath(query))
    AddTrailingBackslash(query);
  else
    RemoveTrailingBackslash(query);
  bool queryExists = false;
  uint64_t available = 0;
  if (DiskFreeBytes(query, &queryExists, &available) && queryExists) {
    uint32_t high = static_cast<uint32_t>(available >> 32), low = static_cast<uint32_t>(available);
    result = high >= 1024 ? kSpace4TB : (high << 22) + low / 1024;
  }
  if (result != kSpaceUnknown && !clusterKB) return result;

  uint32_t sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0;
  if (!DiskGeometry(root, &sectorsPerCluster, &bytesPerSector, &freeClusters)) return result;
  uint32_t clusterBytes = sectorsPerCluster * bytesPerSector;
  if (result == kSpaceUnknown) result = ((clusterBytes / 256) * freeClusters) / 4;
  if (clusterKB) *clusterKB = static_cast<uint32_t>((uint64_t{clusterBytes} + 1023) / 1024);
  return result;
}

int IsLockedFile(const char* path) {
  uint32_t attributes = FileAttributes(path);
  if (attributes == kNoAttributes) return 0;
  if (!(attributes & kAttrReadOnly)) {
    File f = OpenFile(path, kOpenReadWrite);
    if (!IsValidFile(f)) return 1;
    CloseFile(f);
    return 0;
  }
  // Read-only: the write test needs the attribute cleared for a moment.
  if (!SetAttributes(path, attributes & ~uint32_t{kAttrReadOnly})) return 1;
  uint32_t now = FileAttributes(path);
  int locked = 1;
  if (now != kNoAttributes && !(now & kAttrReadOnly)) {
    File f = OpenFile(path, kOpenReadWrite);
    locked = IsValidFile(f) ? 0 : 1;
    CloseFile(f);
  }
  SetAttributes(path, attributes);
  return locked;
}

uint32_t ChecksumOfFile(File file) {
  uint8_t* buffer = static_cast<uint8_t*>(Allocate(kChecksumBlock));
  if (!buffer) return 0;
  uint32_t remaining = FileSize(file);
  uint32_t sum = 0;
  while (remaining) {
    uint32_t want = remaining < kChecksumBlock ? remaining : kChecksumBlock;
    uint32_t got = ReadUpTo(file, buffer, want);
    sum = FileChecksum(buffer, got, sum);
    if (got < want) break;  // the end came early; the value only has to differ from the stored one
    remaining -= got;
  }
  FreeBlock(buffer);
  return sum;
}

int PrepareInstallFolder() {
  char* folder = state.currentFolder;
  // The folder is held with its backslash between operations, also when the check fails.
  auto restore = [folder] {
    if (TextLength(folder) < kPathCapacity - 1) AddTrailingBackslash(folder);
  };
  RemoveTrailingBackslash(folder);
  if (!folder[0]) return 5;
  uint32_t n = FullPathName(folder, state.targetPath, sizeof state.targetPath);
  if (n > 0 && n < sizeof state.targetPath && state.targetPath[0]) {
    if (n >= kPathCapacity - 1) {  // the folder and its backslash must fit the 260-byte buffer
      restore();
      return 5;
    }
    CopyText(folder, state.targetPath, kPathCapacity);
  }
  if (TextLength(folder) >= kPathCapacity - 1) return 5;
  if (FolderExists(folder)) {
    AddTrailingBackslash(folder);
    return 0;
  }
  const char* question = LookupString(7, 6);
  if (!state.silentMode && question[0] && ShowMessage(question, kMessageQuestion) != kAnswerYes) {
    AddTrailingBackslash(folder);
    return -1;
  }
  AddTrailingBackslash(folder);
  if (state.previewMode) return 0;
  CreateFolderTree(folder);
  RemoveTrailingBackslash(folder);
  bool exists = FolderExists(folder);
  AddTrailingBackslash(folder);
  return exists ? 0 : 5;
}

int CheckDiskSpace() {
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
  if (freeKB == kSpaceUnknown || freeKB == kSpace4TB) return 0;
  uint64_t neededKB = (sum + largest) / 1024;
  return neededKB >= freeKB ? 1 : 0;
}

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
  f.availableMB = freeKB / 1024 + (freeKB % 1024 ? 1 : 0);
  uint64_t mb = (needed + 1048575) / 1048576;
  f.neededMB = mb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(mb);
  return f;
}

}  // namespace kestrin
