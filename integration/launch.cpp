/*
 * Walks the current part's items for one phase and starts or opens those that no filter holds
 * back. Documents go to OpenDocument, which tries the shell and then the registry's open command;
 * packages go to msiexec, and other programs run in their own folder. ResolveTargetPath has to
 * come before state.targetPath is read. An item that cannot be started is passed over and the walk
 * goes on.
 */
#include "integration/launch.h"

#include "archive/bytes.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "integration/commands.h"
#include "paths/paths.h"
#include "platform/platform.h"

namespace kestrin {

namespace {

constexpr int kShowNormal = 1, kShow = 5;

// Starts program with arguments in workingFolder; with wait, returns once it has ended.
bool Start(const char* program, const char* arguments, bool wait, const char* workingFolder) {
  char command[2 * kPathCapacity];
  // A command line too long for the buffer starts nothing, rather than a program with cut
  // arguments.
  if (!ProgramCommand(program, arguments, command, sizeof command)) return false;
  return RunProcess(program, command, workingFolder, wait);
}

// Whether the phase run holds the item back (restart pending, or the wrong run for it).
bool HeldBack(uint32_t phase, uint32_t flags, int mode) {
  const bool pending = state.restartState != 0;
  const bool afterRestart = (flags & item::kLaunchAfterRestart) != 0;
  if (phase == kLaunchPhaseInstalled || phase == kLaunchPhaseCompleted)
    return mode ? afterRestart && pending : !afterRestart;
  if (!mode) return false;
  if (phase == kLaunchPhaseAfterWizard) return pending;
  // Here a pending restart stops programs but still lets documents open.
  return !(flags & item::kLaunchDocument) && pending;
}

bool EndsWithNoCase(const char* text, const char* end) {
  uint32_t n = TextLength(text), m = TextLength(end);
  return m <= n && SameTextNoCase(text + n - m, end);
}

// The default value of HKEY_CLASSES_ROOT\subkey (at most 260 bytes).
bool ClassText(const char* subkey, char* out) {
  RegKey key;
  if (RegOpen(kHKeyClassesRoot, subkey, kKeyRead, &key) != 0) return false;
  uint32_t type = 0, size = kPathCapacity;
  const int r = RegQuery(key, "", &type, out, &size);
  RegClose(key);
  if (r != 0) return false;
  // Registry text may be stored without its terminator, so one is put after the bytes read, over
  // the last byte when the buffer is full.
  out[size < kPathCapacity ? size : kPathCapacity - 1] = 0;
  return true;
}

}  // namespace

bool RunProgram(const char* program, const char* arguments, bool wait) {
  char folder[kPathCapacity];
  const char* cut = nullptr;
  for (const char* p = program; *p; ++p)
    if (*p == '\\') cut = p;
  if (!cut || static_cast<uint32_t>(cut - program) >= sizeof folder) return Start(program, arguments, wait, nullptr);
  CopyText(folder, program, static_cast<uint32_t>(cut - program) + 1);
  // "C:\a.exe" is cut to "C:", which would mean the current folder of that drive and not its root.
  if (folder[1] == ':' && folder[2] == 0) CopyText(folder + 2, "\\", 2);  // the root keeps its backslash
  return Start(program, arguments, wait, folder);
}

void OpenDocument(const char* path, const char* extension) {
  if (ShellOpen(path)) return;
  char type[kPathCapacity + 24];
  if (!ClassText(extension, type)) return;
  // Turns a type name such as "txtfile" into "txtfile\shell\open\command"; the 24 extra bytes of
  // the buffer hold these 19 characters and the terminator.
  CopyText(type + TextLength(type), "\\shell\\open\\command", 20);
  char open[kPathCapacity];
  if (!ClassText(type, open)) return;
  char command[2 * kPathCapacity];
  if (DocumentCommand(open, path, command, sizeof command)) RunCommandLine(command, kShow);
}

void OpenLink(const char* target) {
  char path[2 * kPathCapacity];  // page links may be web addresses longer than a path
  ExpandMacros(path, target, sizeof path);
  const uint32_t n = TextLength(path);
  // "readme.txt" gives ".txt", while "index.html" ends in "html" and so falls back to ".htm".
  const char* extension = n >= 4 && path[n - 4] == '.' ? path + n - 4 : ".htm";
  OpenDocument(path, extension);
}

void RunLaunchPhase(uint32_t phase, int kind, int mode) {
  if (state.previewMode) return;
  uint8_t* record = state.currentItems;
  for (uint32_t i = 0; record && i < state.currentItemCount; ++i, record = NextItem(record)) {
    const uint32_t flags = item::itemFlags(record);
    if ((flags & item::kLaunchPhase) != phase) continue;
    const bool document = (flags & item::kLaunchDocument) != 0;
    if ((kind == kLaunchProgramsOnly && document) || (kind == kLaunchDocumentsOnly && !document)) continue;
    if (HeldBack(phase, flags, mode)) continue;
    ResolveTargetPath(record);
    const char* path = state.targetPath;
    if (document) {
      // Opened just to see that the document is there and readable; otherwise the item is skipped.
      File f = OpenFile(path, kOpenRead);
      if (!IsValidFile(f)) continue;
      CloseFile(f);
      // The extension of the file name, from its last "." ("." when it has none).
      const char* extension = ".";
      // A backslash resets the result, so "C:\v1.2\readme" gives "." and not ".2\readme". The long
      // path is searched because a short name can cut the extension, as ".html" to ".HTM".
      for (const char* p = path; *p; ++p) {
        if (*p == '\\') extension = ".";
        if (*p == '.') extension = p;
      }
      char shortPath[kPathCapacity];
      if (!ShortPathName(path, shortPath, sizeof shortPath)) CopyText(shortPath, path, sizeof shortPath);
      OpenDocument(shortPath, extension);
      continue;
    }
    char folder[kPathCapacity];
    // Trimmed in a copy, so that state.currentFolder stays as it is.
    CopyText(folder, state.currentFolder, sizeof folder);
    RemoveTrailingBackslash(folder);
    SetWorkingFolder(folder);
    char arguments[2 * kPathCapacity];
    ExpandMacros(arguments, ItemString(record, 8), sizeof arguments);
    const bool wait = (flags & item::kLaunchWait) != 0;
    char msiexec[kPathCapacity];
    char packageArguments[3 * kPathCapacity];
    if (TextLength(path) > 3 && EndsWithNoCase(path, ".msi")) {
      // The package installer by its full path, started in the install folder.
      if (SystemToolPath("msiexec.exe", msiexec, sizeof msiexec) &&
          PackageArguments(path, arguments, packageArguments, sizeof packageArguments))
        Start(msiexec, packageArguments, wait, folder);
      // Reached even when msiexec was not found: a package is no program that RunProgram could
      // start.
      continue;
    }
    RunProgram(path, arguments, wait);
  }
}

void InstallScreenSaver(uint8_t* item) {
  ResolveTargetPath(item);
  char rundll32[kPathCapacity];
  char command[3 * kPathCapacity];
  if (SystemToolPath("rundll32.exe", rundll32, sizeof rundll32) &&
      ScreenSaverCommand(rundll32, state.targetPath, command, sizeof command))
    RunCommandLine(command, kShowNormal);
}

}  // namespace kestrin
