#include "integration/shortcuts.h"

#include "archive/bytes.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "integration/commands.h"
#include "paths/paths.h"
#include "platform/platform.h"

namespace kestrin {

namespace {

// The part of a path after its last backslash.
const char* FileNamePart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\') name = p + 1;
  return name;
}

// The last "." of text, or null.
char* LastDot(char* text) {
  char* dot = nullptr;
  for (; *text; ++text)
    if (*text == '.') dot = text;
  return dot;
}

bool EndsWithNoCase(const char* text, const char* end) {
  uint32_t n = TextLength(text), m = TextLength(end);
  return m <= n && SameTextNoCase(text + n - m, end);
}

// One shortcut in the folder that folderText names; with a log, its entry. True when the link was saved.
bool CreateShortcut(const char* target, const char* folderText, const char* linkName, const char* arguments,
                    const char* iconFile, int iconIndex, int showCommand, UninstallLog* log) {
  const char* rest = nullptr;
  const int id = ShortcutFolderId(folderText, &rest);
  uint32_t depth = 0;
  for (const char* p = rest; *p; ++p) depth += *p == '\\';
  char base[kPathCapacity], folder[kPathCapacity], linkPath[kPathCapacity];
  if (!SpecialFolderPath(base, id)) return false;
  RemoveTrailingBackslash(base);
  if (!FormatCommand(folder, sizeof folder, rest[0] ? "%s\\%s" : "%s", base, rest)) return false;
  RemoveTrailingBackslash(folder);
  if (!FolderExists(folder)) {
    char tree[kPathCapacity + 1];
    FormatCommand(tree, sizeof tree, "%s\\", folder);
    CreateFolderTree(tree);
    if (!FolderExists(folder)) return false;
  }
  if (!FormatCommand(linkPath, sizeof linkPath, "%s\\%s", folder, linkName)) return false;

  // The working folder is the target's own; the icon, when asked for, defaults to the target's.
  char workingFolder[kPathCapacity];
  const uint32_t cut = static_cast<uint32_t>(FileNamePart(target) - target);
  CopyText(workingFolder, target, cut && cut < sizeof workingFolder ? cut : 1);
  if (cut == 3) CopyText(workingFolder, target, 4);  // a drive root keeps its backslash
  const char* icon = iconFile[0] ? iconFile : (iconIndex ? target : "");
  char stored[kPathCapacity];
  if (SaveShellLink(target, workingFolder, arguments, icon, iconIndex, showCommand, linkPath, stored) < 0) return false;
  if (stored[0]) {
    // The shell may have stored the link under another extension (".pif"): the name follows it.
    char* linkDot = LastDot(linkPath);
    char* storedDot = LastDot(stored);
    if (linkDot && storedDot && TextLength(storedDot) <= TextLength(linkDot))
      CopyText(linkDot, storedDot, TextLength(linkDot) + 1);
  } else if (!PathExists(linkPath) && EndsWithNoCase(linkPath, ".lnk")) {
    char pif[kPathCapacity];
    CopyText(pif, linkPath, sizeof pif);
    CopyText(pif + TextLength(pif) - 4, ".pif", 5);
    if (PathExists(pif)) CopyText(linkPath, pif, sizeof linkPath);
  }
  if (!log) return true;
  const char* fileName = FileNamePart(linkPath);
  char alternate[kPathCapacity] = "";
  if (state.isNT6 && stored[0] && !SameTextNoCase(stored, linkPath) && TextLength(stored) > TextLength(linkName) &&
      EndsWithNoCase(stored, fileName)) {
    const uint32_t keep = TextLength(stored) - TextLength(fileName);
    CopyText(alternate, stored, keep < sizeof alternate ? keep : sizeof alternate);  // without the backslash
  }
  WriteShortcutEntry(log, depth, folder, alternate, fileName);
  return true;
}

}  // namespace

void MakeShortcuts(UninstallLog* log) {
  uint8_t* record = state.currentItems;
  for (uint32_t i = 0; record && i < state.currentItemCount; ++i, record = NextItem(record)) {
    const uint32_t flags = item::itemFlags(record), flags2 = item::itemFlags2(record);
    if (!(flags & item::kOsMask & state.osClass) || (!ItemString(record, 2)[0] && !ItemString(record, 5)[0])) continue;
    ResolveTargetPath(record);
    char target[2 * kPathCapacity];
    CopyText(target, state.targetPath, sizeof target);
    if (log) StartShortcutsRecord(log);
    UninstallLog* itemLog = (flags & item::kNotLogged) ? nullptr : log;
    // The start-menu shortcuts (strings 1 to 4), then the desktop one (strings 5 to 7).
    for (int desktop = 0; desktop < 2; ++desktop) {
      const int s = desktop ? 5 : 2;
      const char* name = ItemString(record, s);
      if (!name[0]) continue;
      char arguments[2 * kPathCapacity], icon[kPathCapacity];
      ExpandMacros(arguments, ItemString(record, s + 1), sizeof arguments);
      const char* iconText = ItemString(record, s + 2);
      icon[0] = 0;
      if (iconText[0]) {
        // Beside the setup program for a source item, else in the install folder.
        char folder[kPathCapacity];
        CopyText(folder, state.archivePath, sizeof folder);
        *const_cast<char*>(FileNamePart(folder)) = 0;
        if (!FormatCommand(icon, sizeof icon, "%s%s", (flags & item::kSourceItem) ? folder : state.currentFolder,
                           iconText))
          icon[0] = 0;
      }
      // Window state codes: 1 minimised without activation, 2 maximised, else normal.
      const uint32_t code = desktop ? (flags2 & item::kDesktopShowCmd) >> 2 : flags2 & item::kStartMenuShowCmd;
      const int show = code == 1 ? 7 : code == 2 ? 3 : 1;
      const char* folders = desktop ? "#Desktop#" : ItemString(record, 1);
      for (;;) {
        uint32_t n = 0;
        while (folders[n] && folders[n] != ';') ++n;
        char folder[kPathCapacity];
        if (n < sizeof folder) {  // a cut folder name would be another folder
          CopyText(folder, folders, n + 1);
          CreateShortcut(target, folder, name, arguments, icon, desktop ? 0 : item::iconIndex(record), show, itemLog);
        }
        if (folders[n] != ';' || folders[n + 1] == 0) break;
        folders += n + 1;
      }
    }
  }
}

void MakeShortcutsWithoutLog() { MakeShortcuts(nullptr); }

}  // namespace kestrin
