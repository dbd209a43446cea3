#include "integration/shortcuts.h"

#include "archive/bytes.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "paths/paths.h"
#include "platform/platform.h"

namespace kestrin {

namespace {

constexpr int kShowNormal = 1, kShowMaximized = 3, kShowMinNoActive = 7;

int ShowCommand(uint32_t code) {
  if (code == 1) return kShowMinNoActive;
  if (code == 2) return kShowMaximized;
  return kShowNormal;
}

// The part of a path after its last backslash.
const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\') name = p + 1;
  return name;
}

// Appends text at *length; false when it does not fit with its NUL.
bool Append(char* buffer, uint32_t capacity, uint32_t* length, const char* text, uint32_t n) {
  if (n >= capacity - *length) return false;
  for (uint32_t i = 0; i < n; ++i) buffer[*length + i] = text[i];
  *length += n;
  buffer[*length] = 0;
  return true;
}
bool Append(char* buffer, uint32_t capacity, uint32_t* length, const char* text) {
  return Append(buffer, capacity, length, text, TextLength(text));
}

// The icon file: beside the setup program for a source item, else in the install folder.
void IconPath(const uint8_t* item, const char* text, char* out) {
  out[0] = 0;
  if (!text[0]) return;
  uint32_t length = 0;
  if (item::itemFlags(item) & item::kSourceItem) {
    const char* name = FileNamePart(state.archivePath);
    Append(out, kPathCapacity, &length, state.archivePath, static_cast<uint32_t>(name - state.archivePath));
  } else {
    Append(out, kPathCapacity, &length, state.currentFolder);
  }
  if (!Append(out, kPathCapacity, &length, text)) out[0] = 0;  // a cut path would name another file
}

// The stored extension (from its last ".") in place of the link path's, when it is not longer.
void TakeStoredExtension(char* linkPath, const char* stored) {
  const char* storedDot = nullptr;
  for (const char* p = stored; *p; ++p)
    if (*p == '.') storedDot = p;
  char* linkDot = nullptr;
  for (char* p = linkPath; *p; ++p)
    if (*p == '.') linkDot = p;
  if (!storedDot || !linkDot) return;
  if (TextLength(storedDot) > TextLength(linkDot)) return;
  CopyText(linkDot, storedDot, TextLength(linkDot) + 1);
}

bool EndsWithNoCase(const char* text, const char* end) {
  uint32_t n = TextLength(text), m = TextLength(end);
  return m <= n && SameTextNoCase(text + n - m, end);
}

// SaveShellLink with the target's folder as working folder, then the stored name's rules: its
// extension in place of the link path's (the shell may store a ".pif"), and when the system reports
// no name, a ".pif" found beside a missing ".lnk".
int SaveLink(const char* target, char* linkPath, const char* arguments, const char* iconFile, int iconIndex,
             int showCommand, char* storedPath) {
  storedPath[0] = 0;
  char workingFolder[2 * kPathCapacity];
  const char* name = FileNamePart(target);
  CopyText(workingFolder, target, sizeof workingFolder);
  if (name == target) {
    workingFolder[0] = 0;
  } else {
    workingFolder[name - target - 1] = 0;
    if (workingFolder[0] && workingFolder[1] == ':' && workingFolder[2] == 0) {
      workingFolder[2] = '\\';  // the root keeps its backslash
      workingFolder[3] = 0;
    }
  }
  const bool icon = iconIndex != 0 || iconFile[0];
  char stored[kPathCapacity];
  int result = SaveShellLink(target, workingFolder, arguments, icon ? (iconFile[0] ? iconFile : target) : "",
                             icon ? iconIndex : 0, showCommand, linkPath, stored);
  if (result < 0) return result;
  if (stored[0]) {
    TakeStoredExtension(linkPath, stored);
    CopyText(storedPath, stored, kPathCapacity);
  } else if (!PathExists(linkPath) && EndsWithNoCase(linkPath, ".lnk")) {
    char pif[kPathCapacity];
    CopyText(pif, linkPath, sizeof pif);
    CopyText(pif + TextLength(pif) - 4, ".pif", 5);
    if (PathExists(pif)) CopyText(linkPath, pif, kPathCapacity);
  }
  return result;
}

// One shortcut in the folder that folderText names; with a log, its entry. True when the link was saved.
bool CreateShortcut(const char* target, const char* folderText, const char* linkName, const char* arguments,
                    const char* iconFile, int iconIndex, int showCommand, UninstallLog* log) {
  const char* rest = nullptr;
  const int id = ShortcutFolderId(folderText, &rest);
  uint32_t depth = 0;
  for (const char* p = rest; *p; ++p) depth += *p == '\\';
  char folder[kPathCapacity];
  if (!SpecialFolderPath(folder, id)) return false;
  uint32_t length = TextLength(folder);
  if (rest[0]) {
    RemoveTrailingBackslash(folder);
    length = TextLength(folder);
    if (!Append(folder, sizeof folder, &length, "\\") || !Append(folder, sizeof folder, &length, rest)) return false;
  }
  RemoveTrailingBackslash(folder);
  length = TextLength(folder);
  if (!FolderExists(folder)) {
    char tree[kPathCapacity + 1];
    CopyText(tree, folder, sizeof tree);
    uint32_t n = length;
    Append(tree, sizeof tree, &n, "\\");
    CreateFolderTree(tree);
    if (!FolderExists(folder)) return false;
  }
  char linkPath[kPathCapacity];
  CopyText(linkPath, folder, sizeof linkPath);
  uint32_t n = length;
  if (!Append(linkPath, sizeof linkPath, &n, "\\") || !Append(linkPath, sizeof linkPath, &n, linkName)) return false;
  char stored[kPathCapacity];
  if (SaveLink(target, linkPath, arguments, iconFile, iconIndex, showCommand, stored) < 0) return false;
  if (!log) return true;
  const char* fileName = FileNamePart(linkPath);
  char alternate[kPathCapacity] = "";
  if (state.isNT6 && stored[0] && !SameTextNoCase(stored, linkPath) && TextLength(stored) > TextLength(linkName) &&
      EndsWithNoCase(stored, fileName)) {
    uint32_t keep = TextLength(stored) - TextLength(fileName);
    if (keep > 0) --keep;  // the backslash before the name
    CopyText(alternate, stored, keep + 1 < sizeof alternate ? keep + 1 : sizeof alternate);
  }
  WriteShortcutEntry(log, depth, folder, alternate, fileName);
  return true;
}

}  // namespace

void MakeShortcuts(UninstallLog* log) {
  uint8_t* record = state.currentItems;
  for (uint32_t i = 0; record && i < state.currentItemCount; ++i, record = NextItem(record)) {
    if (!(item::itemFlags(record) & item::kOsMask & state.osClass)) continue;
    const char* menuName = ItemString(record, 2);
    const char* desktopName = ItemString(record, 5);
    if (!menuName[0] && !desktopName[0]) continue;
    ResolveTargetPath(record);
    char target[2 * kPathCapacity];
    CopyText(target, state.targetPath, sizeof target);
    if (log) StartShortcutsRecord(log);
    UninstallLog* itemLog = (item::itemFlags(record) & item::kNotLogged) ? nullptr : log;
    const uint32_t flags2 = item::itemFlags2(record);
    char arguments[2 * kPathCapacity];
    char icon[kPathCapacity];
    if (menuName[0]) {
      ExpandMacros(arguments, ItemString(record, 3), sizeof arguments);
      IconPath(record, ItemString(record, 4), icon);
      const int show = ShowCommand(flags2 & item::kStartMenuShowCmd);
      const char* folders = ItemString(record, 1);
      for (;;) {
        uint32_t n = 0;
        while (folders[n] && folders[n] != ';') ++n;
        char folder[kPathCapacity];
        if (n < sizeof folder) {  // a cut folder name would be another folder
          CopyText(folder, folders, n + 1);
          CreateShortcut(target, folder, menuName, arguments, icon, item::iconIndex(record), show, itemLog);
        }
        if (folders[n] != ';' || folders[n + 1] == 0) break;
        folders += n + 1;
      }
    }
    if (desktopName[0]) {
      ExpandMacros(arguments, ItemString(record, 6), sizeof arguments);
      IconPath(record, ItemString(record, 7), icon);
      CreateShortcut(target, "#Desktop#", desktopName, arguments, icon, 0,
                     ShowCommand((flags2 & item::kDesktopShowCmd) >> 2), itemLog);
    }
  }
}

}  // namespace kestrin

namespace kestrin {

void MakeShortcutsWithoutLog() { MakeShortcuts(nullptr); }

}  // namespace kestrin
