// The install run: checks before the first item, the payload source and its volume files, the
// silent driver, cancelling, and the mapping of failures to InstallResult values.
#include "archive/archive.h"
#include "archive/items.h"
#include "archive/records.h"
#include "archive/text_ids.h"
#include "engine/engine.h"
#include "engine/finish.h"
#include "engine/folder_check.h"
#include "engine/format.h"
#include "engine/messages.h"
#include "integration/rollback.h"
#include "integration/run_log.h"
#include "paths/paths.h"

namespace kestrin {

ProgressHooks progressHooks;

namespace {

// ".D01", ".D02", ...: at least two digits, as "%2.2d" writes them.
void VolumeExtension(char* out, int number) {
  char digits[12];
  int n = 0;
  uint32_t v = number < 0 ? 0u : static_cast<uint32_t>(number);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v || n < 2);
  int i = 0;
  out[i++] = '.';
  out[i++] = 'D';
  while (n > 0) out[i++] = digits[--n];
  out[i] = 0;
}

// The next volume file positioned at its first payload byte, or invalid when it is missing or too
// short to hold its size field.
File TryOpenVolume() {
  char found[kPathCapacity];
  FindFileName(state.volumePath, found, kPathCapacity);  // looked up first, as the disk may just have changed
  File f = OpenFile(state.volumePath, kOpenRead);
  if (!IsValidFile(f)) return KESTRIN_INVALID_FILE;
  uint8_t b[4];
  if (ReadExact(f, b, 4) != 0) {
    CloseFile(f);
    return KESTRIN_INVALID_FILE;
  }
  state.volumeSize = state.volumeRemaining = le32(b);
  return f;
}

// The pre-install checks: which existing files are kept, decided before anything is written.
void CheckExistingFiles() {
  uint8_t* item = state.currentItems;
  for (uint32_t i = 0; i < state.currentItemCount; ++i, item = NextItem(item)) {
    uint32_t flags = item::itemFlags(item);
    if (flags & (item::kSourceItem | item::kFolderItem)) continue;
    if (item::itemStatus(item) & item::kUninstallerItem) continue;
    int busy = ResolveTargetPath(item);
    if (!state.targetPath[0]) continue;
    if ((flags & item::kKeepExisting) && PathExists(state.targetPath)) continue;
    if (busy) {
      File f = OpenFile(state.targetPath, kOpenRead);
      bool identical = false;
      if (IsValidFile(f)) {
        identical = FileSize(f) == item::fileSize(item) && item::fileChecksum(item) != 0 &&
                    ChecksumOfFile(f) == item::fileChecksum(item);
        CloseFile(f);
      }
      if (identical) continue;  // found identical again during the run
    }
    if ((flags & (item::kVersionCheck | item::kLanguageCheck)) && CheckFileVersion(item) == kKeepExistingFile)
      put32(item + item::kItemFlags, flags | item::kKeepExisting);
  }
}

// The restart wish from before the run: a run that is rolled back asks for no restart of its own.
int32_t restartStateBeforeRun;

RunStart NotReady() {
  RollBackRun();  // the install folder may have been made already
  return kRunNotReady;
}

}  // namespace

void RollBackRun() {
  SettleWrites();  // the journal must know every file placed
  if (!RollbackPending()) return;
  RollBack();
  state.restartState = restartStateBeforeRun;
}

RunStart StartInstallRun() {
  restartStateBeforeRun = state.restartState;
  readerHooks.openNextVolume = OpenNextVolume;
  state.itemCursor = state.currentItems;
  state.installResult = kResultOk;
  state.itemIndex = -1;
  state.volumeNumber = 0;
  LogLine("install folder: ", state.currentFolder);
  if (!state.folderChecked) {
    state.installResult = PrepareInstallFolder();
    if (state.installResult != kResultOk) return NotReady();
    if (CheckDiskSpace() == kSpaceShort) {
      state.installResult = kResultNoSpace;
      return NotReady();
    }
    state.folderChecked = true;
  }
  CheckExistingFiles();

  if (IsValidFile(state.payloadSource)) CloseFile(state.payloadSource);  // left open by an earlier run
  state.payloadSource = KESTRIN_INVALID_FILE;
  if (!OpenFirstVolume()) {
    state.installResult = kResultCannotOpen;
    SetErrorName(state.volumePath);
    return NotReady();
  }
  state.runActive = true;
  return kRunReady;
}

bool OpenFirstVolume() {
  state.volumeNumber = 0;
  CopyText(state.volumePath, state.archivePath, kPathCapacity);
  File f = OpenFile(state.volumePath, kOpenRead);
  // Volume 0's size is read again: an earlier run may have left the volume values of a later file.
  uint8_t b[4];
  if (!IsValidFile(f) || SeekFromStart(f, state.firstVolumeStart) != state.firstVolumeStart ||
      ReadExact(f, b, 4) != 0) {
    if (IsValidFile(f)) CloseFile(f);
    return false;
  }
  state.volumeBase = 0;
  state.volumeSize = state.volumeRemaining = le32(b);
  state.payloadSource = f;
  return true;
}

void RunInstall() {
  if (StartInstallRun() != kRunReady) return;
  // Messages are handled as often as a person could notice, not after each of ten thousand small
  // files: every waiting message costs the system a round trip.
  uint32_t lastPump = TickCount();
  while (InstallNextItem() == kItemHandled) {
    uint32_t now = TickCount();
    if (now - lastPump >= 10) {
      PumpWaitingMessages();
      lastPump = now;
    }
  }
  FinishPart();
}

void CancelRun() {
  state.installResult = kResultCancelled;
  state.pageResult = kPageResultEnd;
  CloseInstallSource();
  state.installIncomplete = true;
}

void CloseInstallSource() {
  // Marked closed at once: a cancel can arrive while a step still reads, and nothing may close twice.
  if (IsValidFile(state.payloadSource)) CloseFile(state.payloadSource);
  state.payloadSource = KESTRIN_INVALID_FILE;
  SettleWrites();
  RemoveDeferredTemps();
  state.runActive = false;
}

int SeekPayload(uint32_t offset) {
  while (uint64_t{offset} >= uint64_t{state.volumeBase} + state.volumeSize) {
    state.volumeRemaining = 0;
    if (!IsValidFile(OpenNextVolume())) {
      if (state.deleteSelf) return kResultCancelled;  // the user gave up at the disk prompt
      state.installResult = kResultUnreadable;
      SetErrorName(state.volumePath);
      return kResultUnreadable;
    }
  }
  // Volumes are only read forward; an offset behind the current volume cannot be reached.
  if (offset < state.volumeBase || !IsValidFile(state.payloadSource)) {
    state.installResult = kResultUnreadable;
    SetErrorName(state.volumePath);
    return kResultUnreadable;
  }
  uint32_t inVolume = offset - state.volumeBase;
  uint32_t local = inVolume + (state.volumeNumber == 0 ? state.firstVolumeStart : 0);
  // Payloads lie in archive order, so the source usually stands at this one already.
  if (state.volumeSize - state.volumeRemaining != inVolume) SeekFromStart(state.payloadSource, local + 4);
  state.volumeRemaining = state.volumeSize - inVolume;
  return 0;
}

File OpenNextVolume() {
  if (IsValidFile(state.payloadSource)) CloseFile(state.payloadSource);
  state.payloadSource = KESTRIN_INVALID_FILE;
  ++state.volumeNumber;
  char extension[16];
  VolumeExtension(extension, state.volumeNumber);
  // A volume name that would not fit its buffer names no file: the volume counts as missing.
  const bool named = ReplaceExtension(state.volumePath, kPathCapacity, extension);
  state.volumeBase += state.volumeSize;
  for (;;) {
    File f = named ? TryOpenVolume() : KESTRIN_INVALID_FILE;
    if (IsValidFile(f)) {
      LogLine("volume file: ", state.volumePath);
      state.payloadSource = f;
      return f;
    }
    LogLine("volume file missing: ", state.volumePath);
    if (!state.deleteSelf) return KESTRIN_INVALID_FILE;  // a disk the program runs from cannot change
    char prompt[kPathCapacity];
    FormatText(prompt, kPathCapacity, LookupString(kGroupMessages, kTextInsertDisk), nullptr, state.volumeNumber + 1);
    // OK tries the disk again; Cancel asks whether to give up, and No shows the prompt again.
    while (ShowMessage(prompt, kMessageDiskPrompt) != kAnswerOk) {
      if (Confirm(kTextCancelInstall, 0)) {
        CancelRun();
        return KESTRIN_INVALID_FILE;
      }
    }
  }
}

int32_t MapExtractError(int code, const char* name) {
  SetErrorName(name);
  if (code == 2) return kResultNoMemory;
  if (code == 3) return kResultUnreadable;
  if (code == 4) return kResultCannotWrite;
  return kResultInvalidData;
}

void SetErrorName(const char* text) { CopyText(state.failedPath, text ? text : "", kPathCapacity); }

}  // namespace kestrin
