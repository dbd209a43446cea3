#include "integration/uninstall_log.h"

#include "archive/bytes.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "integration/product_entry.h"
#include "integration/rollback.h"
#include "integration/shortcuts.h"
#include "paths/paths.h"
#include "paths/text.h"

namespace kestrin {

namespace {

using ulog::kCountedLengthSize;
using ulog::kHeaderSize;
// A target path has 520 bytes: directory and name each fit in one, with their lengths and the marks.
constexpr uint32_t kEntryCapacity = 2 * (kCountedLengthSize + sizeof state.targetPath) + 1;

void WriteHeader(File f, uint16_t tag, uint16_t flags, uint32_t length) {
  uint8_t h[kHeaderSize];
  ulog::PutHeader(h, tag, flags, length);
  WriteExact(f, h, kHeaderSize);
}

void WriteU32(File f, uint32_t v) {
  uint8_t b[4];
  put32(b, v);
  WriteExact(f, b, 4);
}

// Appends a counted string of n bytes to the entry being built at *at.
void PutCounted(uint8_t* entry, uint32_t* at, const char* text, uint32_t n) {
  n &= 0xFFFF;
  put16(entry + *at, static_cast<uint16_t>(n));
  *at += kCountedLengthSize;
  for (uint32_t i = 0; i < n; ++i) entry[*at + i] = static_cast<uint8_t>(text[i]);
  *at += n;
}

bool HasShortcutName(const uint8_t* record) {
  if (!(item::itemFlags(record) & item::kOsMask & state.osClass)) return false;
  return ItemString(record, 2)[0] != 0 || ItemString(record, 5)[0] != 0;
}

// The uninstaller file open for writing at its end, which is a log end (open or completed) whose
// 8 bytes the new records replace; invalid when the file cannot take a log.
File OpenLogFile(uint32_t* end) {
  File f = OpenFile(state.uninstallerPath, kOpenReadWrite);
  if (!IsValidFile(f)) return f;
  uint8_t last[kHeaderSize];
  uint32_t size = SeekFromEnd(f, 0);
  // Anything else there belongs to the image, which the records must not overwrite.
  bool endsWithLogEnd = size != 0xFFFFFFFFu && size >= kHeaderSize &&
                        SeekFromEnd(f, -static_cast<int32_t>(kHeaderSize)) == size - kHeaderSize &&
                        ReadExact(f, last, kHeaderSize) == 0 && ulog::tag(last) == ulog::kLogEnd &&
                        ulog::length(last) == 0;
  if (!endsWithLogEnd) {
    CloseFile(f);
    return KESTRIN_INVALID_FILE;
  }
  *end = size;
  return f;
}

void WriteInstalledFiles(File f, uint32_t start) {
  AddTrailingBackslash(state.currentFolder, kPathCapacity);
  WriteU32(f, 0);
  uint32_t count = 0;
  uint8_t* record = state.currentItems;
  for (uint32_t i = 0; record && i < state.currentItemCount; ++i, record = NextItem(record)) {
    ResolveTargetPath(record);
    if (!state.targetPath[0]) continue;
    const uint32_t flags = item::itemFlags(record);
    if (flags & item::kFolderItem) {
      AppendFileEntry(f, 0);
    } else if (CountsAsInstalled(item::itemStatus(record)) && !(flags & item::kNotLogged)) {
      AppendFileEntry(f, FileMarks(record));
    } else {
      continue;
    }
    ++count;
  }
  // The folders this run made (known with rollback), as folder entries: the uninstaller removes them
  // when they are empty, so "Program Files\Publisher" goes with the product when it came with it.
  struct Folders {
    File f;
    uint32_t* count;
  } folders{f, &count};
  ForEachCreatedFolder(
      [](const char* path, void* context) {
        Folders* c = static_cast<Folders*>(context);
        if (!FolderExists(path)) return true;
        CopyText(state.targetPath, path, sizeof state.targetPath);
        if (!AddTrailingBackslash(state.targetPath, sizeof state.targetPath)) return true;
        AppendFileEntry(c->f, 0);
        ++*c->count;
        return true;
      },
      &folders);
  const uint32_t length = FilePosition(f) - start;
  SeekFromStart(f, start - kHeaderSize);
  WriteHeader(f, ulog::kInstalledFiles, 0, length);
  WriteU32(f, count);
  SeekRelative(f, static_cast<int32_t>(length - ulog::kCountSize));
}

void WriteRegistryList(File f) {
  const int p = state.currentPart;
  if (p < 0 || p >= kMaxParts || !state.registryLists[p]) return;
  WriteExact(f, state.registryLists[p], state.registryListSizes[p]);
}

}  // namespace

uint8_t FileMarks(const uint8_t* record) {
  const uint32_t flags = item::itemFlags(record), flags2 = item::itemFlags2(record);
  const uint32_t folder = item::targetFolder(record);
  uint8_t marks = 0;
  if ((flags & item::kSharedFile) && folder != item::kFolderInstall) marks |= kMarkShared;
  if (folder == item::kFolderFonts) marks |= kMarkFont;
  if ((flags & item::kSelfRegister) && !(flags2 & (item::kRegisterByRegedit | item::kRegisterTypeLib)))
    marks |= kMarkServer;
  if ((flags & item::kSelfRegister) &&
      (flags2 & (item::kRegisterByRegedit | item::kRegisterTypeLib)) == item::kRegisterTypeLib)
    marks |= ulog::kMarkTypeLibrary;
  if (flags & item::kCheckExisting) marks |= kMarkCheckExisting;
  return marks;
}

void WriteCountedString(File log, const char* text) {
  const uint32_t n = TextLength(text) & 0xFFFF;
  uint8_t length[kCountedLengthSize];
  put16(length, static_cast<uint16_t>(n));
  WriteExact(log, length, kCountedLengthSize);
  if (n) WriteExact(log, text, n);
}

void AppendFileEntry(File log, uint8_t marks) {
  const char* target = state.targetPath;
  const char* folder = state.uninstallerFolder;
  uint8_t entry[kEntryCapacity];
  uint32_t at = 0;
  // An empty folder would make every path relative.
  if (folder[0] && pathtext::StartsWithNoCase(target, folder)) {
    const char* rest = target + TextLength(folder);
    const char* last = pathtext::FindLast(rest, '\\');
    if (last) {
      // ".\" and the sub-folder path, built in the entry itself: no scratch copy is needed.
      const uint32_t sub = static_cast<uint32_t>(last - rest);
      put16(entry, static_cast<uint16_t>((sub + 2) & 0xFFFF));
      entry[kCountedLengthSize] = '.';
      entry[kCountedLengthSize + 1] = '\\';
      for (uint32_t i = 0; i < sub; ++i) entry[kCountedLengthSize + 2 + i] = static_cast<uint8_t>(rest[i]);
      at = kCountedLengthSize + 2 + sub;
      PutCounted(entry, &at, last + 1, TextLength(last + 1));
    } else {
      PutCounted(entry, &at, ".", 1);
      PutCounted(entry, &at, rest, TextLength(rest));
    }
  } else {
    const char* last = pathtext::FindLast(target, '\\');
    const uint32_t dir = last ? static_cast<uint32_t>(last - target) : 0;
    PutCounted(entry, &at, target, dir);
    const char* name = last ? last + 1 : target;
    PutCounted(entry, &at, name, TextLength(name));
  }
  entry[at++] = marks;
  WriteExact(log, entry, at);
}

void StartShortcutsRecord(UninstallLog* log) {
  if (!log || !IsValidFile(log->file) || log->shortcutsStarted) return;
  const uint32_t at = FilePosition(log->file);
  if (at == 0xFFFFFFFFu) return;
  WriteHeader(log->file, ulog::kShortcuts, 0, 0);
  WriteU32(log->file, 0);
  log->shortcutsStart = at;
  log->shortcutCount = 0;
  log->shortcutsStarted = true;
}

void WriteShortcutEntry(UninstallLog* log, uint32_t depth, const char* folder, const char* alternateFolder,
                        const char* linkName) {
  if (!log || !IsValidFile(log->file) || !log->shortcutsStarted) return;
  uint8_t d = static_cast<uint8_t>(depth);
  WriteExact(log->file, &d, 1);
  WriteCountedString(log->file, folder);
  WriteCountedString(log->file, alternateFolder);
  WriteCountedString(log->file, linkName);
  ++log->shortcutCount;
}

void FinishShortcutsRecord(UninstallLog* log) {
  if (!log || !IsValidFile(log->file) || !log->shortcutsStarted) return;
  const uint32_t end = FilePosition(log->file);
  SeekFromStart(log->file, log->shortcutsStart);
  WriteHeader(log->file, ulog::kShortcuts, 0, end - log->shortcutsStart - kHeaderSize);
  WriteU32(log->file, log->shortcutCount);
  SeekFromStart(log->file, end);
  log->shortcutsStarted = false;
}

void WriteUninstallLog() {
  UninstallLog log = {KESTRIN_INVALID_FILE, false, 0, 0};
  uint32_t end = 0;
  log.file = OpenLogFile(&end);
  if (!IsValidFile(log.file)) {
    // No records, but the shortcuts and the Add/Remove Programs entry are still made.
    MakeShortcuts(nullptr);
    WriteAddRemoveEntry();
    return;
  }
  WriteInstalledFiles(log.file, end);
  // The record exists as soon as one item of this system has a shortcut name, whatever becomes of
  // the shortcuts themselves; nothing else is written before the first of them.
  const uint8_t* record = state.currentItems;
  for (uint32_t i = 0; record && i < state.currentItemCount; ++i, record = NextItem(record)) {
    if (HasShortcutName(record)) {
      StartShortcutsRecord(&log);
      break;
    }
  }
  MakeShortcuts(&log);
  FinishShortcutsRecord(&log);
  WriteAddRemoveEntry();
  WriteRegistryList(log.file);
  WriteHeader(log.file, ulog::kLogEnd, ulog::kLogCompleted, 0);
  CloseFile(log.file);
}

bool IsCompletedLog(const char* path) {
  File f = OpenFile(path, kOpenRead);
  if (!IsValidFile(f)) return false;
  uint8_t last[kHeaderSize];
  const uint32_t size = FileSize(f);
  const bool completed = size >= kHeaderSize && size != 0xFFFFFFFFu &&
                         SeekFromStart(f, size - kHeaderSize) == size - kHeaderSize &&
                         ReadExact(f, last, kHeaderSize) == 0 && ulog::tag(last) == ulog::kLogEnd &&
                         (ulog::flags(last) & ulog::kLogCompleted) != 0;
  CloseFile(f);
  return completed;
}

}  // namespace kestrin
