// The product's traces in the registry after a run: the Add/Remove Programs entry and the
// remembered install folder (registry or INI file).
#include "integration/product_entry.h"

#include "archive/bytes.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "archive/state.h"
#include "paths/paths.h"
#include "platform/platform.h"

namespace kestrin {

namespace {

void SetText(RegKey key, const char* name, const char* text, bool storeZero) {
  RegSet(key, name, kRegSz, text, TextLength(text) + (storeZero ? 1 : 0));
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

}  // namespace

void WriteAddRemoveEntry() {
  const uint8_t* record = state.currentPartRecord;
  const PartTexts* texts = state.currentPartTexts;
  if (!record || !texts || !(part::partFlags(record) & part::kAddRemoveEntry)) return;
  const char* name = texts->displayName;
  if (!name || !*name) return;
  char keyPath[2 * kPathCapacity];
  uint32_t length = 0;
  if (!AppendText(keyPath, sizeof keyPath, &length, kUninstallKey) ||
      !AppendText(keyPath, sizeof keyPath, &length, name))
    return;  // a cut name would open some other product's key
  RegKey key;
  if (RegCreate(kHKeyLocalMachine, keyPath, &key) != 0 && RegCreate(kHKeyCurrentUser, keyPath, &key) != 0) return;
  SetText(key, "DisplayName", name, false);
  // Quoted, so that a path with spaces cannot be taken for a shorter program path ("C:\Program.exe").
  char command[kPathCapacity + 2];
  length = 0;
  AppendText(command, sizeof command, &length, "\"");
  AppendText(command, sizeof command, &length, state.uninstallerPath);
  AppendText(command, sizeof command, &length, "\"");
  SetText(key, "UninstallString", command, false);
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
