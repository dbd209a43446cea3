// The default destination folder of a part: the archive's default, a remembered folder
// from the registry or an INI file when it still exists, its long-name spelling, path macros.
#include "paths/default_folder.h"

#include "archive/bytes.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "paths/paths.h"
#include "paths/text.h"

namespace kestrin {

using pathtext::FindChar;
using pathtext::FindLast;

namespace {

// Reads the value as text into the candidate (260 bytes); true when the read succeeded.
bool ReadRemembered(RegKey root, const char* key, const char* name, char* candidate) {
  candidate[0] = 0;
  RegKey k;
  if (RegOpen(root, key, kKeyRead, &k) != 0) return false;
  uint32_t type = 0, size = kPathCapacity;
  bool found = RegQuery(k, name, &type, candidate, &size) == 0;
  RegClose(k);
  if (!found) {
    candidate[0] = 0;
    return false;
  }
  // Taken as text whatever the type; the data need not end in a NUL.
  candidate[size < kPathCapacity ? size : kPathCapacity - 1] = 0;
  return true;
}

}  // namespace

void LongPathForm(char* path, uint32_t capacity) {
  uint32_t length = TextLength(path);
  bool driveRoot = length == 3 && path[1] == ':' && path[2] == '\\';
  if (length > 1 && path[length - 1] == '\\' && !driveRoot) path[--length] = 0;

  char result[kPathCapacity];
  uint32_t n = 0;
  const char* p = path;
  if (path[0] && path[1] == ':') {
    result[n++] = path[0];  // the drive letter stays as written
    result[n++] = ':';
    p += 2;
  }
  result[n] = 0;
  while (*p == '\\') ++p;
  if (!*p) return;  // a drive root or a bare drive: nothing to look up
  while (*p) {
    const char* end = FindChar(p, '\\');
    uint32_t componentLength = end ? static_cast<uint32_t>(end - p) : TextLength(p);
    // An empty component ("a\\b") names nothing the search could find.
    if (componentLength == 0 || n + 1 + componentLength >= kPathCapacity) return;
    uint32_t start = n + 1;
    result[n] = '\\';
    for (uint32_t i = 0; i < componentLength; ++i) result[start + i] = p[i];
    result[start + componentLength] = 0;
    char found[kPathCapacity];
    if (!FindFileName(result, found, kPathCapacity)) return;  // a missing component: unchanged
    uint32_t foundLength = TextLength(found);
    if (start + foundLength >= kPathCapacity) return;
    CopyText(result + start, found, kPathCapacity - start);
    n = start + foundLength;
    p += componentLength;
    if (*p == '\\') ++p;
  }
  if (n >= capacity) return;  // the long form does not fit the caller's buffer: the path stays as it is
  CopyText(path, result, capacity);
}

void DefaultFolder(const uint8_t* partRecord, const PartTexts& texts) {
  char* candidate = state.scratchPath;
  candidate[0] = 0;
  bool parent = false;

  if (texts.defaultFolder) {
    if (SameTextNoCase(texts.defaultFolder, "#parent#"))
      parent = true;
    else
      CopyText(state.currentFolder, texts.defaultFolder, kPathCapacity);
  }

  if (texts.folderRegKey) {
    uint32_t root = part::folderRegRoot(partRecord);
    const char* name = texts.folderRegValue ? texts.folderRegValue : "";
    // Root 4: "machine\user" names one value under each root; the record itself is not changed.
    char machineName[kPathCapacity];
    const char* userName = name;
    CopyText(machineName, name, kPathCapacity);
    if (root == 4) {
      if (const char* split = FindChar(name, '\\')) {
        uint32_t n = static_cast<uint32_t>(split - name);
        if (n < kPathCapacity) machineName[n] = 0;
        userName = split + 1;
      }
    }
    bool found = ReadRemembered(RootKey(root), texts.folderRegKey, machineName, candidate);
    if (!found && root == 4) ReadRemembered(kHKeyCurrentUser, texts.folderRegKey, userName, candidate);
  }

  if (!candidate[0] && texts.folderIniFile && texts.folderIniSection && texts.folderIniKey) {
    // A missing entry gives the current default folder as the candidate.
    if (IniRead(texts.folderIniSection, texts.folderIniKey, state.currentFolder, candidate, kPathCapacity,
                texts.folderIniFile) == 0)
      candidate[0] = 0;
  }

  if (candidate[0]) {
    // A quoted program path: the text between the quotes, arguments dropped.
    if (candidate[0] == '"') {
      if (char* close = FindChar(candidate + 1, '"')) {
        uint32_t n = static_cast<uint32_t>(close - (candidate + 1));
        pathtext::MoveBytes(candidate, candidate + 1, n);
        candidate[n] = 0;
      }
    }
    // The remembered folder must still exist; a path that names a file gives its folder.
    bool exists = SetWorkingFolder(candidate);
    if (!exists) {
      char* last = FindLast(candidate, '\\');
      if (last && FindChar(last + 1, '.')) {
        *last = 0;
        exists = SetWorkingFolder(candidate);
      }
    }
    if (!exists) candidate[0] = 0;
    if (candidate[0]) {
      if (parent) {
        if (char* last = FindLast(candidate, '\\')) *last = 0;
      }
      CopyText(state.currentFolder, candidate, kPathCapacity);
      LongPathForm(state.currentFolder, kPathCapacity);
    }
  }

  ExpandMacros(state.currentFolder, state.currentFolder, kPathCapacity);
}

void ResolveDefaultFolders(const char* startFolder) {
  CopyText(state.currentFolder, startFolder, kPathCapacity);
  for (int i = 0; i < state.partCount && i < kMaxParts; ++i) {
    DefaultFolder(state.partRecords[i], state.partTexts[i]);
    CopyText(state.partFolders[i], state.currentFolder, kPathCapacity);
  }
  if (state.currentPart >= 0 && state.currentPart < kMaxParts)
    CopyText(state.currentFolder, state.partFolders[state.currentPart], kPathCapacity);
}

}  // namespace kestrin
