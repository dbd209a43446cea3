// Files in use and shared counts: replacement and deletion at the next start of Windows, the deferred
// items that the finishing step moves into place, and the SharedDLLs reference counts.
#include <string.h>

#include "archive/archive.h"
#include "archive/items.h"
#include "engine/deferred.h"
#include "engine/engine.h"
#include "integration/fonts.h"
#include "integration/run_log.h"
#include "integration/self_register.h"
#include "paths/paths.h"

namespace kestrin {

namespace {

constexpr const char* kSharedDllsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr uint32_t kIniSlack = 512;

// What a registration postponed to the restart reads now: the copy that waits beside the target.
const char* RegistrationCopy(const char* temp) {
  if (temp && temp[0]) return temp;
  if (state.tempPath[0]) return state.tempPath;
  return state.targetPath;
}

// ---- Pending names -----------------------------------------------------------------------------
struct PendingEntry {
  const uint8_t* owner;
  char* name;
};
PendingEntry* pendingTable;
uint32_t pendingCapacity;
uint32_t pendingLive;

PendingEntry* EntryOf(const uint8_t* item) {
  uint32_t handle = le32(item + item::kPendingTempName);
  if (handle == 0 || handle > pendingCapacity) return nullptr;
  PendingEntry* e = &pendingTable[handle - 1];
  return e->owner == item && e->name ? e : nullptr;
}

// A slot index with room, growing the table when all are used; false without memory.
bool FreeSlot(uint32_t* index) {
  for (uint32_t i = 0; i < pendingCapacity; ++i)
    if (!pendingTable[i].name) {
      *index = i;
      return true;
    }
  uint32_t capacity = pendingCapacity ? 2 * pendingCapacity : 16;
  PendingEntry* grown = static_cast<PendingEntry*>(AllocateZeroed(capacity * sizeof(PendingEntry)));
  if (!grown) return false;
  if (pendingTable) memcpy(grown, pendingTable, pendingCapacity * sizeof(PendingEntry));
  Release(pendingTable);
  *index = pendingCapacity;
  pendingTable = grown;
  pendingCapacity = capacity;
  return true;
}

void DeleteTempAndForget(uint8_t* item) {
  if (const char* name = PendingName(item)) RemoveFile(name);
  FreePendingName(item);
}

// ---- Deferred pass -----------------------------------------------------------------------------
bool IsServerLibrary(uint32_t flags, uint32_t flags2) {
  return (flags & item::kSelfRegister) && !(flags2 & (item::kRegisterByRegedit | item::kRegisterTypeLib));
}

void AddReadOnly(const char* path) {
  uint32_t a = FileAttributes(path);
  if (a == kNoAttributes) return;
  SetAttributes(path, (a & ~static_cast<uint32_t>(kAttrNormal)) | kAttrReadOnly);
}

// One deferred item; the temporary file is named by the item's pending name.
void ApplyDeferredItem(uint8_t* item) {
  if (state.installResult != kResultOk) {
    DeleteTempAndForget(item);
    return;
  }
  ResolveTargetPath(item);
  if (!state.targetPath[0]) {
    DeleteTempAndForget(item);
    return;
  }
  const char* temp = PendingName(item);
  const uint32_t flags = item::itemFlags(item), flags2 = item::itemFlags2(item);
  if (PathExists(state.targetPath) && IsLockedFile(state.targetPath) == 1) {
    if (!ReplaceAtRestart(state.targetPath, temp)) {
      state.installResult = kResultDenied;
      SetErrorName(state.targetPath);
      DeleteTempAndForget(item);
      return;
    }
    state.restartState = 1;
    put16(item + item::kItemStatus, item::kStatusAtRestart);
  } else {
    const bool server = IsServerLibrary(flags, flags2);
    if (server) CallServerEntry(state.targetPath, false);  // the old library goes out registered off
    ReplaceTarget(item, temp);
    if (item::itemStatus(item) == item::kStatusFailed) {
      state.installResult = kResultDenied;
      SetErrorName(state.targetPath);
      if (server) CallServerEntry(state.targetPath, true);  // the old library stays: register it again
      DeleteTempAndForget(item);
      return;
    }
  }
  const uint16_t status = item::itemStatus(item);
  if (item::itemFlags2(item) & item::kMakeReadOnly)
    AddReadOnly(status == item::kStatusAtRestart ? temp : state.targetPath);
  if (item::targetFolder(item) != item::kFolderInstall && (flags & item::kSharedFile) &&
      (status == item::kStatusUpdated || status == item::kStatusInstalled || status == item::kStatusUnchanged ||
       status == item::kStatusAtRestart))
    AddSharedReference(state.targetPath);
  if (item::targetFolder(item) == item::kFolderFonts &&
      (status == item::kStatusUpdated || status == item::kStatusInstalled))
    InstallFont(state.targetPath);
  if ((flags & item::kSelfRegister) &&
      (status == item::kStatusUpdated || status == item::kStatusInstalled || status == item::kStatusAtRestart) &&
      !RegisterItem(item, status == item::kStatusAtRestart ? RegistrationCopy(temp) : state.targetPath)) {
    // Without its registration the file must not arrive at the next start either.
    state.installResult = kResultDenied;
    SetErrorName(state.targetPath);
    DeleteTempAndForget(item);
    return;
  }
  FreePendingName(item);
}

// ---- Restart list on the 9x family -------------------------------------------------------------
// The short form of path, or the path itself when it has none.
void ShortForm(const char* path, char* out) {
  uint32_t n = ShortPathName(path, out, kPathCapacity);
  if (n == 0 || n >= kPathCapacity) CopyText(out, path, kPathCapacity);
}

bool LineEnd(char c) { return c == '\r' || c == '\n' || c == 0; }

// True when the line at text opens the section [Rename].
bool IsRenameHeader(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p++ != '[') return false;
  for (const char* n = "RENAME"; *n; ++n, ++p)
    if (UpperAscii(*p) != *n) return false;
  return *p == ']';
}

// Rewrites the key of the line "xyz=<source>" of the [Rename] section to "NUL" in place: WININIT.INI
// deletes the source of a NUL line, and the profile service cannot write one key twice. Lines of
// other sections are never touched.
void RenamePlaceholder(const char* iniFile, const char* shortSource) {
  File f = OpenFile(iniFile, kOpenReadWrite);
  if (!IsValidFile(f)) return;
  uint32_t size = FileSize(f);
  char* text = size <= 0xFFFFFFFFu - kIniSlack ? static_cast<char*>(Allocate(size + kIniSlack)) : nullptr;
  if (text && SeekFromStart(f, 0) == 0 && ReadExact(f, text, size) == 0 && size > 4) {
    text[size] = 0;
    const uint32_t sourceLength = TextLength(shortSource);
    bool inRename = false;
    for (uint32_t i = 0; i < size; ++i) {
      if (i != 0 && text[i - 1] != '\n') continue;  // line starts only
      if (text[i] == '[' || text[i] == ' ' || text[i] == '\t') {
        const char* p = text + i;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '[') inRename = IsRenameHeader(text + i);
        continue;
      }
      if (!inRename || i + 4 + sourceLength > size || memcmp(text + i, "xyz=", 4) != 0 ||
          memcmp(text + i + 4, shortSource, sourceLength) != 0 || !LineEnd(text[i + 4 + sourceLength]))
        continue;
      memcpy(text + i, "NUL", 3);
      SeekFromStart(f, 0);
      WriteExact(f, text, size);
      break;
    }
  }
  Release(text);
  CloseFile(f);
}

int ReplaceAtRestartWin9x(const char* target, const char* source) {
  char shortSource[kPathCapacity], shortTarget[kPathCapacity], iniFile[kPathCapacity];
  ShortForm(source, shortSource);
  WindowsFolder(iniFile, kPathCapacity);
  AddTrailingBackslash(iniFile);
  uint32_t length = TextLength(iniFile);
  CopyText(iniFile + length, "WININIT.INI", kPathCapacity - length);
  if (target) {
    ShortForm(target, shortTarget);
    IniWrite("Rename", shortTarget, shortSource, iniFile);
    IniWrite(nullptr, nullptr, nullptr, iniFile);
    return 1;
  }
  IniWrite("Rename", "xyz", shortSource, iniFile);
  IniWrite(nullptr, nullptr, nullptr, iniFile);
  RenamePlaceholder(iniFile, shortSource);
  return 1;  // the profile service does not tell whether the line arrived
}

}  // namespace

// ---- Pending names -------------------------------------------------------------------------------

bool StorePendingName(uint8_t* item, const char* name) {
  FreePendingName(item);
  uint32_t length = TextLength(name);
  char* copy = static_cast<char*>(Allocate(length + 1));
  uint32_t index = 0;
  if (!copy || !FreeSlot(&index)) {
    Release(copy);
    if (pendingLive == 0) {
      Release(pendingTable);
      pendingCapacity = 0;
    }
    return false;
  }
  memcpy(copy, name, length + 1);
  pendingTable[index].owner = item;
  pendingTable[index].name = copy;
  ++pendingLive;
  put32(item + item::kPendingTempName, index + 1);
  return true;
}

const char* PendingName(const uint8_t* item) {
  PendingEntry* e = EntryOf(item);
  return e ? e->name : nullptr;
}

void FreePendingName(uint8_t* item) {
  if (PendingEntry* e = EntryOf(item)) {
    Release(e->name);
    e->owner = nullptr;
    --pendingLive;
  }
  put32(item + item::kPendingTempName, 0);
  if (pendingLive == 0) {
    // No deferred item left: the table goes too, so nothing outlives the run.
    Release(pendingTable);
    pendingCapacity = 0;
  }
}

// ---- Restart list, deferred pass, shared counts ----------------------------------------------------

int ReplaceAtRestart(const char* target, const char* source) {
  if (target) {
    uint32_t a = FileAttributes(target);
    if (a != kNoAttributes && (a & kAttrReadOnly)) {
      uint32_t cleared = a & ~static_cast<uint32_t>(kAttrReadOnly);
      SetAttributes(target, cleared ? cleared : kAttrNormal);
    }
  }
  if (state.isNT) {
    uint32_t flags = target ? kMoveReplaceExisting | kMoveDelayUntilReboot : kMoveDelayUntilReboot;
    return MoveFileDelayed(source, target, flags) ? 1 : 0;
  }
  return ReplaceAtRestartWin9x(target, source);
}

void ApplyDeferredItems() {
  uint8_t* item = state.currentItems;
  for (uint32_t i = 0; i < state.currentItemCount; ++i, item = NextItem(item)) {
    if (le32(item + item::kPendingTempName) == 0) continue;
    if (PendingName(item)) {
      ApplyDeferredItem(item);
      LogLine("item ", DecimalText(static_cast<int32_t>(i)), ": ", state.targetPath,
              state.installResult == kResultOk ? ": deferred file put in place" : ": deferred file failed");
    } else
      FreePendingName(item);  // a value this run did not store names nothing
  }
}

void RemoveDeferredTemps() {
  uint8_t* item = state.currentItems;
  for (uint32_t i = 0; i < state.currentItemCount; ++i, item = NextItem(item))
    if (le32(item + item::kPendingTempName) != 0) DeleteTempAndForget(item);
}

void AddSharedReference(const char* path) {
  RegKey key = 0;
  if (RegOpen(kHKeyLocalMachine, kSharedDllsKey, kKeyAllAccess, &key) != 0) return;  // never created here
  uint8_t data[4] = {0, 0, 0, 0};
  uint32_t type = 0, size = sizeof data;
  uint32_t count = 1;
  if (RegQuery(key, path, &type, data, &size) == 0 && size == 4 && (type == kRegDword || type == kRegBinary)) {
    count = le32(data);
    if (count != 0xFFFFFFFFu) ++count;
  } else {
    type = kRegDword;
  }
  put32(data, count);
  RegSet(key, path, type, data, 4);
  RegClose(key);
}

}  // namespace kestrin
