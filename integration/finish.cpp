#include "integration/finish.h"

#include "archive/bytes.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "engine/engine.h"
#include "paths/paths.h"
#include "platform/platform.h"

namespace kestrin {

FinishHooks finishHooks;

namespace {

constexpr uint32_t kLaunchPhaseInstalled = 0x01000000;  // phase 1: right after the files are in place
constexpr int kLaunchAllKinds = 0, kLaunchNormalRun = 1;
constexpr int kCompletionPageKind = 6;
constexpr uint16_t kNoPreviewPage = 0xFFFF;
// Root index whose value goes under HKEY_LOCAL_MACHINE, else under HKEY_CURRENT_USER.
constexpr uint32_t kRootMachineThenUser = 4;
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

RegKey RootKey(uint32_t index) {
  switch (index) {
    case 0: return kHKeyClassesRoot;
    case 2:
    case kRootMachineThenUser: return kHKeyLocalMachine;
    case 3: return kHKeyUsers;
    default: return kHKeyCurrentUser;  // 1 and every value outside the table
  }
}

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
  AddTrailingBackslash(state.currentFolder);
}

void FinishPart() {
  if (state.installResult == kResultOk && state.runActive)
    ApplyDeferredItems();
  else
    RemoveDeferredTemps();
  // Closed here, not through CloseInstallSource: that would go over the deferred items a second time
  // and clear runActive, which stays set until the last step.
  if (IsValidFile(state.payloadSource)) CloseFile(state.payloadSource);
  state.payloadSource = KESTRIN_INVALID_FILE;
  if (state.installResult == kResultOk) {
    // The log writer makes the shortcuts and the Add/Remove Programs entry itself.
    if (state.uninstallerPath[0]) {
      if (finishHooks.writeUninstallLog) finishHooks.writeUninstallLog();
    } else if (finishHooks.makeShortcutsWithoutLog) {
      finishHooks.makeShortcutsWithoutLog();
    }
    if (!state.previewMode) {
      SaveInstallFolder();
      if (finishHooks.runLaunchPhase)
        finishHooks.runLaunchPhase(kLaunchPhaseInstalled, kLaunchAllKinds, kLaunchNormalRun);
    }
  }
  if (state.previewPage == kNoPreviewPage && finishHooks.jumpToPageKind)
    finishHooks.jumpToPageKind(kCompletionPageKind);
  state.runActive = false;
}

}  // namespace kestrin
