// The product's traces in the registry after a run: the Add/Remove Programs entry and the
// remembered install folder (registry or INI file).
#include "integration/product_entry.h"

#include "archive/add_remove.h"
#include "archive/bytes.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "archive/state.h"
#include "integration/run_log.h"
#include "paths/paths.h"
#include "platform/platform.h"

namespace kestrin {

namespace {

constexpr uint32_t kMaxKeyName = 255;

void SetText(RegKey key, const char* name, const char* text, bool storeZero) {
  RegSet(key, name, kRegSz, text, TextLength(text) + (storeZero ? 1 : 0));
}

// A value of the Add/Remove entry: REG_SZ without the terminator, and its line in the run log.
void SetEntryText(RegKey key, const char* name, const char* text) {
  SetText(key, name, text, false);
  LogLine("  ", name, " = ", text);
}

void SetEntryNumber(RegKey key, const char* name, uint32_t value) {
  uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                     static_cast<uint8_t>(value >> 24)};
  RegSet(key, name, kRegDword, data, 4);
  LogLine("  ", name, " = ", DecimalText(static_cast<int32_t>(value)));
}

// Appends text at *length; false (buffer unchanged past *length) when it does not fit with its NUL.
bool AppendText(char* buffer, uint32_t capacity, uint32_t* length, const char* text) {
  uint32_t n = TextLength(text);
  if (n >= capacity - *length) return false;
  for (uint32_t i = 0; i <= n; ++i) buffer[*length + i] = text[i];
  *length += n;
  return true;
}

void SaveFolderToRegistry(const uint8_t* record, const PartTexts& texts) {
  const uint32_t index = part::folderRegRoot(record);
  const char* valueName = texts.folderRegValue;
  const char* machineName = valueName;
  const char* userName = valueName;
  bool machineNameFits = true;
  // The two names are split in a copy: the record keeps its text as loaded.
  char machineBuffer[kPathCapacity];
  if (index == kRootMachineThenUser && valueName) {
    uint32_t cut = 0;
    while (valueName[cut] && valueName[cut] != '\\') ++cut;
    if (valueName[cut] == '\\') {
      userName = valueName + cut + 1;
      machineNameFits = cut < kPathCapacity;
      if (machineNameFits) {
        for (uint32_t i = 0; i < cut; ++i) machineBuffer[i] = valueName[i];
        machineBuffer[cut] = 0;
        machineName = machineBuffer;
      }
    }
  }
  RegKey key;
  if (RegCreate(RootKey(index), texts.folderRegKey, &key) == 0) {
    // A cut name would be a different value; such a name is left unwritten.
    if (machineNameFits) SetText(key, machineName, state.currentFolder, true);
    RegClose(key);
    return;
  }
  if (index != kRootMachineThenUser) return;
  if (RegCreate(kHKeyCurrentUser, texts.folderRegKey, &key) != 0) return;
  SetText(key, userName, state.currentFolder, true);
  RegClose(key);
}

// The values that the current part's AddRemoveDetails record asks for; nothing without the record.
void WriteAddRemoveDetails(RegKey key) {
  const uint8_t* details = state.addRemoveDetails[state.currentPart];
  if (!details) return;
  static const char* const kTextNames[addremove::kTextCount] = {"DisplayVersion", "Publisher", "DisplayIcon",
                                                                "URLInfoAbout"};
  char value[2 * kPathCapacity];
  for (uint32_t i = 0; i < addremove::kTextCount; ++i) {
    const char* text = addremove::DetailTextAt(details, i);
    if (!*text) continue;
    if (i == addremove::kDisplayIcon) {
      // A cut path would name some other file: such an icon is left out.
      if (ExpandMacros(value, text, sizeof value) >= sizeof value) continue;
      text = value;
    }
    SetEntryText(key, kTextNames[i], text);
  }
  const uint16_t flags = addremove::DetailFlags(details);
  if (flags & addremove::kInstallLocation) {
    CopyText(value, state.currentFolder, kPathCapacity);
    RemoveTrailingBackslash(value);
    SetEntryText(key, "InstallLocation", value);
  }
  if (flags & addremove::kQuietUninstall) {
    uint32_t length = 0;
    if (AppendText(value, sizeof value, &length, "\"") &&
        AppendText(value, sizeof value, &length, state.uninstallerPath) &&
        AppendText(value, sizeof value, &length, "\" /S"))
      SetEntryText(key, "QuietUninstallString", value);
  }
  if (flags & addremove::kNoModify) SetEntryNumber(key, "NoModify", 1);
  if (flags & addremove::kNoRepair) SetEntryNumber(key, "NoRepair", 1);
  if (flags & addremove::kEstimatedSize) SetEntryNumber(key, "EstimatedSize", InstalledKilobytes());
}

}  // namespace

bool IsSingleKeyName(const char* name) {
  uint32_t n = 0;
  for (; name[n]; ++n)
    if (name[n] == '\\') return false;
  return n > 0 && n <= kMaxKeyName;
}

uint32_t InstalledKilobytes() {
  uint64_t bytes = 0;
  const uint8_t* record = state.currentItems;
  for (uint32_t i = 0; record && i < state.currentItemCount; ++i, record = NextItem(record)) {
    const uint16_t status = item::itemStatus(record);
    if (status == item::kStatusUpdated || status == item::kStatusInstalled || status == item::kStatusUnchanged ||
        status == item::kStatusAtRestart)
      bytes += item::fileSize(record);
  }
  const uint64_t kb = (bytes + 1023) / 1024;
  return kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(kb);
}

void WriteAddRemoveEntry() {
  const uint8_t* record = state.currentPartRecord;
  const PartTexts* texts = state.currentPartTexts;
  if (!record || !texts || !(part::partFlags(record) & part::kAddRemoveEntry)) return;
  const char* name = texts->displayName;
  if (!name || !*name) return;
  // A backslash would make the name a path of keys: the entry could land anywhere in the registry.
  if (!IsSingleKeyName(name)) {
    LogLine("Add/Remove entry refused, not one key name: ", name);
    return;
  }
  char keyPath[2 * kPathCapacity];
  uint32_t length = 0;
  if (!AppendText(keyPath, sizeof keyPath, &length, kUninstallKey) ||
      !AppendText(keyPath, sizeof keyPath, &length, name))
    return;  // a cut name would open some other product's key
  RegKey key;
  const char* root = "HKLM\\";
  if (RegCreate(kHKeyLocalMachine, keyPath, &key) != 0) {
    root = "HKCU\\";
    if (RegCreate(kHKeyCurrentUser, keyPath, &key) != 0) return;
  }
  LogLine("Add/Remove entry: ", root, keyPath);
  SetEntryText(key, "DisplayName", name);
  // Quoted, so that a path with spaces cannot be taken for a shorter program path ("C:\Program.exe").
  char command[kPathCapacity + 2];
  length = 0;
  AppendText(command, sizeof command, &length, "\"");
  AppendText(command, sizeof command, &length, state.uninstallerPath);
  AppendText(command, sizeof command, &length, "\"");
  SetEntryText(key, "UninstallString", command);
  WriteAddRemoveDetails(key);
  RegClose(key);
}

void SaveInstallFolder() {
  const uint8_t* record = state.currentPartRecord;
  const PartTexts* texts = state.currentPartTexts;
  if (!record || !texts) return;
  const uint16_t flags = part::partFlags(record);
  RemoveTrailingBackslash(state.currentFolder);
  if ((flags & part::kSaveFolderToRegistry) && texts->folderRegKey) SaveFolderToRegistry(record, *texts);
  if ((flags & part::kSaveFolderToIni) && texts->folderIniFile && texts->folderIniSection && texts->folderIniKey) {
    IniWrite(texts->folderIniSection, texts->folderIniKey, state.currentFolder, texts->folderIniFile);
    IniWrite(nullptr, nullptr, nullptr, texts->folderIniFile);  // the system flushes its cached copy
  }
  AddTrailingBackslash(state.currentFolder, kPathCapacity);
}

}  // namespace kestrin
