// Path and directory helpers: backslash rules, extensions, display shortening, folder
// trees, free space, the busy test and file checksums.
#include "archive/bytes.h"
#include "archive/items.h"
#include "archive/state.h"
#include "paths/paths.h"
#include "paths/text.h"

namespace kestrin {

PathHooks pathHooks;

using pathtext::FindChar;
using pathtext::FindLast;

namespace {

bool IsDriveRoot(const char* p) { return p[0] && p[1] == ':' && p[2] == '\\'; }
bool IsNetworkPath(const char* p) { return p[0] == '\\' && p[1] == '\\'; }

// Tests the folder and creates it when it is missing; false when it is still missing afterwards.
bool EnsureFolder(const char* folder) {
  if (FolderExists(folder)) return true;
  if (!CreateFolder(folder)) return FolderExists(folder);
  if (pathHooks.folderCreated && !pathHooks.folderCreated(folder)) {
    RemoveFolder(folder);
    return false;
  }
  return true;
}

constexpr uint32_t kChecksumBlock = 16384;

}  // namespace

bool AddTrailingBackslash(char* path, uint32_t capacity) {
  uint32_t n = TextLength(path);
  if (n == 0 || path[n - 1] == '\\') return true;
  if (n + 2 > capacity) return false;
  path[n] = '\\';
  path[n + 1] = 0;
  return true;
}

void RemoveTrailingBackslash(char* path) {
  uint32_t n = TextLength(path);
  if (n > 3 && path[n - 1] == '\\') path[n - 1] = 0;
}

bool ReplaceExtension(char* path, uint32_t capacity, const char* extension) {
  // Only the file name counts: a dot in a folder name ("dot.dir\\setup") is no extension. Host paths
  // (the inspectors) separate with '/'.
  char* name = path;
  for (char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  char* dot = FindLast(name, '.');
  char* at = dot ? dot : path + TextLength(path);
  uint32_t keep = static_cast<uint32_t>(at - path), n = TextLength(extension);
  if (keep + n + 1 > capacity) return false;
  CopyText(at, extension, n + 1);
  return true;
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
    AddTrailingBackslash(query, sizeof query);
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

}  // namespace kestrin
