#include "app/relaunch.h"

#include "archive/archive.h"
#include "archive/bytes.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "integration/commands.h"
#include "integration/run_once.h"
#include "paths/paths.h"
#include "platform/platform.h"

namespace kestrin {

namespace {

constexpr uint32_t kTempNumbers = 998;
constexpr uint32_t kCopyBlock = 65536;
uint32_t continuationsRegistered;  // bit n: part n has its continuation in RunOnce

// The length of the program image and the archive records: the offset behind the payload area's
// header and its u32 volume size. 0 when the archive cannot be walked.
uint32_t RecordsLength(File f) {
  uint32_t at = FindArchiveMarker(f);
  if (at == 0) return 0;
  const uint32_t size = FileSize(f);
  for (;;) {
    uint8_t h[kRecordHeaderSize];
    if (SeekFromStart(f, at) != at || ReadExact(f, h, sizeof h) != 0) return 0;
    at += kRecordHeaderSize;
    if (le16(h) == kTagPayloadArea) return at + 4 <= size ? at + 4 : 0;
    const uint32_t length = le32(h + 4);
    if (length > size - at) return 0;
    at += length;
  }
}

}  // namespace

File MakeTempName(char* destination, const char* prefix) {
  char folder[kPathCapacity];
  if (!TempFolder(folder, sizeof folder)) return KESTRIN_INVALID_FILE;
  AddTrailingBackslash(folder);
  for (uint32_t n = 1; n <= kTempNumbers; ++n) {
    if (!FormatCommand(destination, kPathCapacity, "%p%p%u.exe", folder, prefix, n)) return KESTRIN_INVALID_FILE;
    // Created only when the name is free: an existing file (or a link planted under the name) is
    // never opened for writing.
    int error = 0;
    File f = CreateExclusiveFile(destination, &error);
    if (IsValidFile(f)) return f;
  }
  destination[0] = 0;
  return KESTRIN_INVALID_FILE;
}

bool MakeTempCopy(uint32_t length) {
  File copy = MakeTempName(state.scratchPath, "_inst");
  if (!IsValidFile(copy)) return false;
  File source = OpenFile(state.archivePath, kOpenRead);
  if (!IsValidFile(source)) {
    CloseFile(copy);
    return false;
  }
  if (length == 0) length = RecordsLength(source);
  bool ok = length != 0;
  if (ok) {
    SeekFromStart(source, 0);
    // In blocks: the copy must not fail for want of one large block.
    uint8_t* buffer = static_cast<uint8_t*>(Allocate(kCopyBlock));
    for (uint32_t done = 0; buffer && done < length;) {
      const uint32_t n = length - done < kCopyBlock ? length - done : kCopyBlock;
      if (ReadExact(source, buffer, n) != 0 || WriteExact(copy, buffer, n) != 0) {
        ok = false;
        break;
      }
      done += n;
    }
    Release(buffer);
  }
  CloseFile(source);
  CloseFile(copy);
  if (!ok) RemoveFile(state.scratchPath);  // a copy cut short would fail in an unclear way later
  return ok;
}

bool RelaunchFromCopy(int showCommand) {
  if (!MakeTempCopy(0)) return false;
  char command[3 * kPathCapacity];
  if (!RelaunchCommand(state.scratchPath, state.archivePath, command, sizeof command)) {
    RemoveFile(state.scratchPath);
    return false;
  }
  RunCommandLine(command, showCommand);
  return true;
}

void RegisterContinuation() {
  const int part = state.currentPart;
  if (part < 0 || part >= kMaxParts || (continuationsRegistered & (1u << part))) return;
  if (!MakeTempCopy(state.payloadDataStart)) return;
  char command[2 * kPathCapacity];
  if (!ContinuationCommand(state.scratchPath, static_cast<uint32_t>(part) + 1, state.launchAtEnd, command,
                           sizeof command) ||
      AddRunOnceValue(command) != kRunOnceStored) {
    RemoveFile(state.scratchPath);
    return;
  }
  continuationsRegistered |= 1u << part;
}

}  // namespace kestrin
