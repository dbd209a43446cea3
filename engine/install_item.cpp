// One step of the install run: the next item is resolved, kept or decompressed into a temporary file
// beside its target, and moved into place, deferred to the finishing step, or left for the next start.
#include <string.h>

#include "archive/archive.h"
#include "archive/items.h"
#include "archive/records.h"
#include "archive/text_ids.h"
#include "engine/deferred.h"
#include "engine/engine.h"
#include "engine/format.h"
#include "engine/messages.h"
#include "engine/write_queue.h"
#include "integration/fonts.h"
#include "integration/rollback.h"
#include "integration/run_log.h"
#include "integration/self_register.h"
#include "integration/uninstall_log.h"
#include "paths/paths.h"

namespace kestrin {

namespace {

constexpr uint32_t kCompareBlock = 8192;
constexpr uint32_t kVersionMessageSize = 2048;
constexpr uint32_t kDataErrorMessageSize = 1024;

void SetStatus(uint8_t* item, uint16_t status) { put16(item + item::kItemStatus, status); }

void ReportProgress(uint32_t percent) {
  if (progressHooks.reportProgress) progressHooks.reportProgress(static_cast<int>(percent));
}

// 32-bit unsigned, as the count allows: an ItemList in memory cannot hold 42 million records.
uint32_t ItemPercent(int32_t index) { return ((static_cast<uint32_t>(index) + 1) * 100) / state.currentItemCount; }

void ShowCurrentFile() {
  if (*LookupString(kPageProgress, kProgressShowsFile) && progressHooks.showCurrentFile)
    progressHooks.showCurrentFile(state.targetPath);
}

// Adds the read-only attribute and keeps the others.
void AddReadOnly(const char* path) {
  uint32_t a = FileAttributes(path);
  if (a == kNoAttributes) return;
  SetAttributes(path, (a & ~static_cast<uint32_t>(kAttrNormal)) | kAttrReadOnly);
}

// True when the run was cancelled under the running step (CancelRun sets both).
bool Cancelled() { return state.pageResult == kPageResultEnd && state.installResult == kResultCancelled; }

// The next item to handle, with its busy answer and input bits; null when the list is exhausted.
uint8_t* TakeNextItem(int* busy, uint16_t* input) {
  for (;;) {
    ++state.itemIndex;
    if (state.itemIndex < 0 || static_cast<uint32_t>(state.itemIndex) >= state.currentItemCount || !state.itemCursor)
      return nullptr;
    uint8_t* item = state.itemCursor;
    state.itemCursor = NextItem(item);
    *input = item::itemStatus(item);
    SetStatus(item, 0);
    *busy = ResolveTargetPath(item);
    if (!state.targetPath[0]) continue;
    if (*input & item::kUninstallerItem) {
      CopyText(state.uninstallerPath, state.targetPath, kPathCapacity);
      CopyText(state.uninstallerFolder, state.targetPath, kPathCapacity);
      char* cut = nullptr;
      for (char* p = state.uninstallerFolder; *p; ++p)
        if (*p == '\\') cut = p + 1;
      if (cut) *cut = 0;
      bool reuse = state.currentPartRecord && (part::partFlags(state.currentPartRecord) & part::kReuseUninstaller);
      if (reuse && IsCompletedLog(state.targetPath)) {
        LogLine("item ", DecimalText(state.itemIndex), ": ", state.targetPath, ": uninstaller kept");
        continue;  // the finishing step appends to it
      }
    }
    return item;
  }
}

// A busy target is kept when it already has the new content.
bool SameAsExisting(const uint8_t* item) {
  File f = OpenFile(state.targetPath, kOpenRead);
  if (!IsValidFile(f)) return false;
  bool same = FileSize(f) == item::fileSize(item) && ChecksumOfFile(f) == item::fileChecksum(item);
  CloseFile(f);
  return same;
}

// Creates the temporary file beside the target: extension ".$$A", then ".$$B" and so on while the
// name is taken. False when no name can be formed; true with an invalid file when it cannot be made.
bool CreateTempFile(File* out) {
  *out = KESTRIN_INVALID_FILE;
  // ".$$A" may be appended; a cut name could lie anywhere.
  if (TextLength(state.targetPath) >= kPathCapacity) return false;
  CopyText(state.tempPath, state.targetPath, kPathCapacity);
  if (!ReplaceExtension(state.tempPath, kPathCapacity, ".$$A")) return false;
  uint32_t length = TextLength(state.tempPath);
  if (length == 0) return false;
  char& last = state.tempPath[length - 1];
  for (;;) {
    // One call both tests and takes the name.
    int error = 0;
    *out = CreateExclusiveFile(state.tempPath, &error);
    if (IsValidFile(*out)) return true;
    bool taken = error == kErrorFileExists || error == kErrorAlreadyExists || PathExists(state.tempPath);
    if (!taken) return true;
    if (last >= 'Z') return false;
    ++last;
  }
}

// The folder whose tree was last made sure of in this run: the files of one folder follow each other.
char ensuredFolder[kPathCapacity];

// The folder part of the target path, with its backslash.
void TargetFolder(char* folder) {
  CopyText(folder, state.targetPath, kPathCapacity);
  char* cut = nullptr;
  for (char* p = folder; *p; ++p)
    if (*p == '\\') cut = p;
  if (cut) cut[1] = 0;
}

void EnsureTargetFolder() {
  char folder[kPathCapacity];
  TargetFolder(folder);
  if (ensuredFolder[0] && SameTextNoCase(folder, ensuredFolder)) return;
  if (CreateFolderTree(state.targetPath) == 0)
    CopyText(ensuredFolder, folder, kPathCapacity);
  else
    ensuredFolder[0] = 0;
}

// Seeks the item's payload and decompresses it into out, never more than the item declares; false when
// the step must end. *tooLong: the output passed the declared size (only asked for items whose size is
// checked; for the others that is invalid data).
bool ExtractItem(const uint8_t* item, File out, uint32_t* size, uint32_t* checksum, bool* tooLong) {
  int seek = SeekPayload(item::payloadOffset(item));
  if (seek != 0) {
    state.installResult = seek;
    return false;
  }
  int code = ExtractPayload(out, state.payloadSource, item::payloadLength(item), size, checksum, item::fileSize(item));
  if (code == kExtractTooLong && tooLong) {
    *tooLong = true;
    return !Cancelled();
  }
  if (code != 0) {
    // A cancel closed the source under the read; its result stays.
    if (Cancelled()) return false;
    state.installResult = MapExtractError(code, ItemString(item, 0));
    // A read that ran into a volume file that is not there names the volume, as a seek there does.
    if (code == 3 && !IsValidFile(state.payloadSource)) SetErrorName(state.volumePath);
    return false;
  }
  return !Cancelled();
}

uint64_t FileTimeAt(const uint8_t* p) { return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32); }

// The item's creation, last access and last write times; false when it carries none.
bool ItemFileTimes(const uint8_t* item, uint64_t times[3]) {
  const uint8_t* t = item::fileTimes(item);
  if (!t) return false;
  for (int i = 0; i < 3; ++i) times[i] = FileTimeAt(t + 8 * i);
  return true;
}

// A new file that took its name: the journal must know it, or it goes again.
void TakeNewFile(uint8_t* item, const char* tempFile) {
  if (!NoteFileAdded(state.targetPath)) {
    RenameFile(state.targetPath, tempFile);  // a file the journal does not know could not be taken back
    SetStatus(item, item::kStatusFailed);
    return;
  }
  SetStatus(item, item::kStatusInstalled);
}

// The same for a file named while open, where a refusal of the journal fails the step.
bool TakeNamedFile(uint8_t* item, const char* tempFile) {
  TakeNewFile(item, tempFile);
  if (item::itemStatus(item) != item::kStatusFailed) return true;
  state.installResult = kResultDenied;
  SetErrorName(state.targetPath);
  return false;
}

bool AfterPlacing(uint8_t* item, uint16_t input, uint32_t percent);

// Bytes an item's payload was already decoded to (by the write queue, which then could not place them).
struct Decoded {
  const uint8_t* data;
  uint32_t size;
};

// Handles the item taken: kept, written, put in place or deferred; false when the step failed or was cancelled.
bool InstallItem(uint8_t* item, int busy, uint16_t input, File& out, const Decoded* decoded) {
  const uint32_t percent = ItemPercent(state.itemIndex);
  const uint32_t flags = item::itemFlags(item);
  const uint32_t folder = item::targetFolder(item);
  const bool uninstaller = (input & item::kUninstallerItem) != 0;

  if ((flags & item::kSourceItem) || !(flags & item::kOsMask & state.osClass)) {
    ReportProgress(percent);
    return true;
  }
  if (flags & item::kFolderItem) {
    CreateFolderTree(state.targetPath);
    ReportProgress(percent);
    return true;
  }

  bool keep = false;
  if ((flags & item::kKeepExisting) && PathExists(state.targetPath))
    keep = true;
  else if (busy)
    keep = SameAsExisting(item);
  state.installResult = kResultOk;

  if (keep) {
    SetStatus(item, item::kStatusUnchanged);
  } else {
    ShowCurrentFile();
    EnsureTargetFolder();
    bool named = CreateTempFile(&out);
    if (!IsValidFile(out)) {
      state.installResult = kResultCannotCreate;
      SetErrorName(named ? state.tempPath : state.targetPath);
      state.tempPath[0] = 0;  // nothing of ours exists under that name
      return false;
    }
    if (uninstaller) {
      // Without a carried image the file would be no program at all.
      if (!state.uninstallerImage || state.uninstallerImageSize == 0 ||
          WriteExact(out, state.uninstallerImage, state.uninstallerImageSize) != 0) {
        state.installResult = kResultCannotWrite;
        SetErrorName(ItemString(item, 0));
        return false;
      }
      if (!ExtractItem(item, out, nullptr, nullptr, nullptr)) return false;
      CloseFile(out);
      out = KESTRIN_INVALID_FILE;
    } else {
      uint32_t size = 0, checksum = 0;
      bool tooLong = false;
      if (decoded) {
        if (decoded->size && WriteExact(out, decoded->data, decoded->size) != 0) {
          state.installResult = MapExtractError(4, ItemString(item, 0));
          return false;
        }
        size = decoded->size;
        checksum = FileChecksum(decoded->data, size, 0);
      } else if (!ExtractItem(item, out, &size, &checksum, &tooLong)) {
        return false;
      }
      uint64_t times[3];
      if (ItemFileTimes(item, times)) SetFileTimes(out, &times[0], &times[1], &times[2]);
      const bool damaged = tooLong || size != item::fileSize(item) || checksum != item::fileChecksum(item);
      if (damaged && ConfirmDataError() == kStopAtDataError) return false;
      // A file for its place at once takes its name while still open: one request instead of four.
      const bool direct = !busy && folder != item::kFolderFonts && folder != item::kFolderSharedSystem &&
                          !(flags & item::kSelfRegister);
      const bool placed = direct && RenameOpenFile(out, state.targetPath) == kErrorNone;
      CloseFile(out);
      out = KESTRIN_INVALID_FILE;
      if (placed) {
        if (!TakeNamedFile(item, state.tempPath)) return false;
        if (item::itemFlags2(item) & item::kMakeReadOnly) AddReadOnly(state.targetPath);
        return AfterPlacing(item, input, percent);
      }
    }

    if (folder == item::kFolderFonts && PathExists(state.targetPath)) {
      RemoveInstalledFont(state.targetPath);
      busy = IsLockedFile(state.targetPath);
    }
    if (folder == item::kFolderSharedSystem || (flags & item::kSelfRegister)) {
      if (!StorePendingName(item, state.tempPath)) {
        state.installResult = kResultNoMemory;
        SetErrorName(state.targetPath);
        return false;
      }
      SetStatus(item, item::kStatusDeferred);
    } else {
      if (busy) {
        if (ScheduleReplacement(state.targetPath, state.tempPath)) {
          state.restartState = 1;
          SetStatus(item, item::kStatusAtRestart);
        } else {
          SetStatus(item, item::kStatusFailed);
        }
      } else {
        ReplaceTarget(item, state.tempPath);
      }
      if (item::itemStatus(item) == item::kStatusFailed) {
        state.installResult = kResultDenied;
        SetErrorName(state.targetPath);
        return false;
      }
      if (item::itemFlags2(item) & item::kMakeReadOnly)
        AddReadOnly(item::itemStatus(item) == item::kStatusAtRestart ? state.tempPath : state.targetPath);
    }
  }

  return AfterPlacing(item, input, percent);
}

// What follows once the item's file is where it belongs: references, fonts, registration, progress.
bool AfterPlacing(uint8_t* item, uint16_t input, uint32_t percent) {
  const uint32_t flags = item::itemFlags(item);
  const uint32_t folder = item::targetFolder(item);
  // The temporary file now belongs to the target, to the deferred pass or to the restart list.
  state.tempPath[0] = 0;
  if (input & item::kUninstallerItem) SetStatus(item, 0);  // never logged, never counted
  const uint16_t status = item::itemStatus(item);
  if (folder != item::kFolderInstall && (flags & item::kSharedFile) && CountsAsInstalled(status))
    AddSharedReference(state.targetPath);
  if (folder == item::kFolderFonts && (status == item::kStatusUpdated || status == item::kStatusInstalled))
    InstallFont(state.targetPath);
  if ((flags & item::kSelfRegister) &&
      (status == item::kStatusUpdated || status == item::kStatusInstalled || status == item::kStatusAtRestart ||
       (status == item::kStatusUnchanged && state.forceRegister)))
    RegisterItem(item, state.targetPath);
  if (flags & item::kScreenSaver) state.screenSaverItem = item;
  ReportProgress(percent);
  return true;
}

// What the step did with the item, as the run log says it.
const char* ItemOutcome(const uint8_t* item, uint16_t input, bool handled) {
  const uint32_t flags = item::itemFlags(item);
  if (!handled) return "failed";
  if (flags & item::kSourceItem) return "beside the setup program";
  if (!(flags & item::kOsMask & state.osClass)) return "skipped: not for this system";
  if (flags & item::kFolderItem) return "folder";
  if (input & item::kUninstallerItem) return "uninstaller written";
  switch (item::itemStatus(item)) {
    case item::kStatusUpdated:
      return "updated";
    case item::kStatusInstalled:
      return "installed";
    case item::kStatusAtRestart:
      return "at restart";
    case item::kStatusUnchanged:
      return "unchanged";
    case item::kStatusDeferred:
      return "deferred";
    default:
      return "done";
  }
}

// True when the two files hold the same fileSize bytes, compared in blocks through one buffer.
bool SameContents(const uint8_t* item, const char* tempFile) {
  const uint32_t size = item::fileSize(item);
  File target = OpenFile(state.targetPath, kOpenRead);
  if (!IsValidFile(target)) return false;
  bool same = false;
  File temp = FileSize(target) == size ? OpenFile(tempFile, kOpenRead) : KESTRIN_INVALID_FILE;
  // The temporary file is compared whole: an accepted data error may have given it another size.
  if (IsValidFile(temp) && FileSize(temp) == size) {
    uint8_t* buffer = static_cast<uint8_t*>(Allocate(2 * kCompareBlock));
    if (buffer) {
      same = true;
      for (uint32_t done = 0; same && done < size;) {
        uint32_t n = size - done < kCompareBlock ? size - done : kCompareBlock;
        same = ReadExact(target, buffer, n) == 0 && ReadExact(temp, buffer + kCompareBlock, n) == 0 &&
               memcmp(buffer, buffer + kCompareBlock, n) == 0;
        done += n;
      }
      Release(buffer);
    }
  }
  if (IsValidFile(temp)) CloseFile(temp);
  CloseFile(target);
  return same;
}

// Formats the question with the target path and asks it; true for Yes.
bool AskAboutTarget(char* message, uint32_t capacity, const char* question, uint32_t type) {
  FormatText(message, capacity, question, state.targetPath, 0);
  return ShowMessage(message, type) == kAnswerYes;
}

}  // namespace

namespace {

// ---- The write queue's results, taken in item order --------------------------------------------
//
// The run's thread decodes a small new file into memory, checks its size and checksum, and leaves the
// writing to the queue; everything a person or the journal can see (questions, statuses, the log, the
// progress, the journal's entries, failures) still happens here, one item after the other. An item the
// queue cannot take waits until every earlier one is taken.

// Set once a queued file could not be placed (its name was taken, or writing failed): the rest of the
// run writes on this thread, as an update of an existing installation would keep failing that way.
bool oneThread;

enum QueueStep { kQueued, kWriteHere, kQueueStopped };

// Folders made for queued items, in the order made. Items in many folders keep the writers busy, so a
// new folder does not wait for the items ahead; a failure among those takes the later folders away
// again, as a run that never got that far would not have made them.
constexpr uint32_t kQueuedFolderCapacity = 192;  // a path has at most 130 levels
constexpr uint32_t kQueuedFolderDrain = kQueuedFolderCapacity - 132;
char queuedFolders[kQueuedFolderCapacity][kPathCapacity];
uint32_t queuedFolderCount;
constexpr uint32_t kNoMark = 0xFFFFFFFFu;
uint32_t currentItemMark = kNoMark;  // the step under way made folders from here on
bool (*chainedFolderHook)(const char* path);

bool NoteQueuedFolder(const char* path) {
  if (chainedFolderHook && !chainedFolderHook(path)) return false;
  if (queuedFolderCount < kQueuedFolderCapacity) CopyText(queuedFolders[queuedFolderCount++], path, kPathCapacity);
  return true;
}

// Removes the folders made from mark on, the deepest first (only empty ones go).
void RemoveQueuedFolders(uint32_t mark) {
  while (queuedFolderCount > mark) RemoveFolder(queuedFolders[--queuedFolderCount]);
}

enum TakeHow { kTakeFinished, kTakeForRoom, kTakeAll };

// Finishes the step as the one-thread path does: closes, logs, and removes what a failure left.
bool EndStep(uint8_t* item, uint16_t input, File& out, bool handled) {
  if (IsValidFile(out)) CloseFile(out);
  out = KESTRIN_INVALID_FILE;
  if (RunLogActive())
    LogLine("item ", DecimalText(state.itemIndex), ": ", state.targetPath, ": ", ItemOutcome(item, input, handled));
  // Nothing half-written stays behind a failure.
  if (!handled && state.tempPath[0]) {
    RemoveFile(state.tempPath);
    state.tempPath[0] = 0;
  }
  return handled;
}

// What a file must be for the queue: new, plain, small, and read from the volume open now. Everything
// else keeps the one-thread path, as do Windows 9x (no rename through a handle) and damaged data.
bool MayQueue(const uint8_t* item, uint16_t input) {
  if (oneThread || !state.isNT || (input & item::kUninstallerItem)) return false;
  const uint32_t flags = item::itemFlags(item);
  const uint32_t folder = item::targetFolder(item);
  if (flags & (item::kSourceItem | item::kFolderItem | item::kKeepExisting | item::kSelfRegister | item::kSharedFile |
               item::kScreenSaver))
    return false;
  if (!(flags & item::kOsMask & state.osClass)) return false;
  if (folder == item::kFolderFonts || folder == item::kFolderSharedSystem) return false;
  if (item::itemFlags2(item) & item::kMakeReadOnly) return false;
  if (item::fileSize(item) > kQueuedFileLimit) return false;
  const uint64_t offset = item::payloadOffset(item), length = item::payloadLength(item);
  return length != 0 && offset >= state.volumeBase && offset + length <= uint64_t{state.volumeBase} + state.volumeSize;
}

bool NextMayQueue() {
  const uint32_t next = static_cast<uint32_t>(state.itemIndex + 1);
  if (next >= state.currentItemCount || !state.itemCursor) return false;
  return MayQueue(state.itemCursor, item::itemStatus(state.itemCursor));
}

// Jobs behind a failure never happened: a placed file goes (the journal never heard of it), and the
// item's status goes back to what it was before the run took it.
void DropQueuedJobs() {
  WaitForAllWriteJobs();
  uint32_t mark = currentItemMark;
  if (WriteJob* first = WriteJobAt(0)) mark = first->folderMark;
  while (WriteJob* job = WriteJobAt(0)) {
    if (job->stage == kJobPlaced) RemoveFile(job->target);
    SetStatus(job->item, job->input);
    RetireOldestWriteJob();
  }
  if (mark != kNoMark) RemoveQueuedFolders(mark);
  queuedFolderCount = 0;
  currentItemMark = kNoMark;
}

// The oldest job's result. A placed file is journaled and counted; one the queue could not place is
// written again here from its bytes, after the files placed for later items are taken away, so that
// failures and their names come out as the one-thread path gives them.
bool TakeOldestJob(WriteJob* job) {
  CopyText(state.targetPath, job->target, kPathCapacity);
  state.itemIndex = job->index;
  uint8_t* item = job->item;
  File out = KESTRIN_INVALID_FILE;
  bool handled;
  if (job->stage == kJobPlaced) {
    // Refused by the journal, the file goes back to its temporary name, which the step's end removes.
    CopyText(state.tempPath, job->temp, kPathCapacity);
    handled = TakeNamedFile(item, state.tempPath);
    if (handled) {
      state.tempPath[0] = 0;
      ReportProgress(ItemPercent(job->index));
    }
  } else {
    oneThread = true;
    WaitForAllWriteJobs();
    for (uint32_t n = 1; WriteJob* later = WriteJobAt(n); ++n) {
      if (later->stage != kJobPlaced) continue;
      RemoveFile(later->target);
      later->stage = kJobNotPlaced;
    }
    // A stream its writer could not decode is read again here, where a damaged one is asked about.
    Decoded decoded{job->data, job->size};
    handled = InstallItem(item, 0, job->input, out, job->data || job->size == 0 ? &decoded : nullptr);
  }
  handled = EndStep(item, job->input, out, handled);
  RetireOldestWriteJob();
  return handled;
}

// Set while results are taken: a Cancel handled inside a read there (a stream read again) must not
// settle the queue under the loop that takes from it; the loop drops the rest itself, and the run's
// end settles what is left.
bool takingResults;

// Takes results in order: those finished, or enough to make room for one more job of room bytes, or
// all of them.
// False when one failed the run: installResult and the failed name say which, and nothing of the later
// jobs is left. The target path and item index of the step under way are kept.
bool TakeWrittenFiles(TakeHow how, uint32_t room = 0) {
  if (!WriteJobCount()) return true;
  char target[kPathCapacity];
  CopyText(target, state.targetPath, kPathCapacity);
  const int32_t index = state.itemIndex;
  takingResults = true;
  while (WriteJob* job = WriteJobAt(0)) {
    if (!WriteJobDone(job)) {
      if (how == kTakeFinished) break;
      if (how == kTakeForRoom && WriteJobCount() < kWriteJobSlots && QueuedBytes() + room <= kQueuedBytesBudget) break;
      WaitForWriteJob(job);
    }
    if (!TakeOldestJob(job)) {
      DropQueuedJobs();
      takingResults = false;
      return false;
    }
  }
  takingResults = false;
  CopyText(state.targetPath, target, kPathCapacity);
  state.itemIndex = index;
  if (!WriteJobCount() && currentItemMark == kNoMark) queuedFolderCount = 0;  // nothing left to take back
  return true;
}

// Offers the item just taken to the queue. kWriteHere: this thread writes it, once the earlier items
// are taken; kQueueStopped: the run ended (installResult says why, or it was cancelled).
QueueStep QueueNewFile(uint8_t* item, uint16_t input) {
  char folder[kPathCapacity];
  TargetFolder(folder);
  ShowCurrentFile();
  if (!ensuredFolder[0] || !SameTextNoCase(folder, ensuredFolder)) {
    if (queuedFolderCount > kQueuedFolderDrain && !TakeWrittenFiles(kTakeAll)) return kQueueStopped;
    currentItemMark = queuedFolderCount;
    chainedFolderHook = pathHooks.folderCreated;
    pathHooks.folderCreated = NoteQueuedFolder;
    EnsureTargetFolder();
    pathHooks.folderCreated = chainedFolderHook;
    if (!ensuredFolder[0]) return kWriteHere;
  }
  if (!OpenWriteQueue(state.currentFolder, state.archivePath)) {
    oneThread = true;
    return kWriteHere;
  }
  if (!OnQueueDrive(state.targetPath)) return kWriteHere;
  for (uint32_t n = 0; WriteJob* job = WriteJobAt(n); ++n)
    if (SameTextNoCase(job->target, state.targetPath)) return kWriteHere;  // the later file must win
  const uint32_t size = item::fileSize(item);
  if (!TakeWrittenFiles(kTakeForRoom, size)) return kQueueStopped;

  // A zlib stream in the setup file itself is decoded by its writer, on all processors at once; any
  // other this thread decodes, as it also must for volume files and their disk prompts.
  uint8_t method = 0;
  const bool writerDecodes = state.volumeNumber == 0 && size > 0 && SeekPayload(item::payloadOffset(item)) == 0 &&
                             ReadSource(state.payloadSource, &method, 1) == 0 && method == kMethodZlib;
  uint8_t* data = nullptr;
  if (!writerDecodes) {
    data = size ? static_cast<uint8_t*>(Allocate(size)) : nullptr;
    if (size && !data) return kWriteHere;
    uint32_t got = 0, checksum = 0;
    int code = SeekPayload(item::payloadOffset(item)) == 0
                   ? ExtractPayloadToMemory(data, state.payloadSource, item::payloadLength(item), &got, &checksum, size)
                   : 1;
    if (Cancelled()) {
      Release(data);  // a Cancel handled during the read ended the run under it
      return kQueueStopped;
    }
    if (code != 0 || got != size || checksum != item::fileChecksum(item)) {
      // Damaged or unreadable: the one-thread path reads it again and asks or fails as it always does.
      Release(data);
      return kWriteHere;
    }
  } else if (Cancelled()) {
    return kQueueStopped;
  }
  WriteJob* job = NewWriteJob();
  if (!job) {
    Release(data);
    return kWriteHere;
  }
  job->item = item;
  job->index = state.itemIndex;
  job->folderMark = currentItemMark == kNoMark ? queuedFolderCount : currentItemMark;
  currentItemMark = kNoMark;
  job->input = input;
  job->data = data;
  job->size = size;
  if (writerDecodes) {
    job->decodeHere = true;
    // Past the size field of the first volume and the method byte just read.
    job->sourceOffset = state.firstVolumeStart + 4 + item::payloadOffset(item) + 1;
    job->streamLength = item::payloadLength(item) - 1;
    job->checksum = item::fileChecksum(item);
  }
  job->hasTimes = ItemFileTimes(item, job->times);
  CopyText(job->target, state.targetPath, kPathCapacity);
  SubmitWriteJob(job);
  return kQueued;
}

}  // namespace

void SettleWrites() {
  if (takingResults) return;
  if (WriteJobCount()) {
    // Cancelled or closed under way: what is placed is taken (the journal may take it back), the rest
    // never happened; the run's result stays.
    char target[kPathCapacity];
    CopyText(target, state.targetPath, kPathCapacity);
    const int32_t index = state.itemIndex, result = state.installResult;
    WaitForAllWriteJobs();
    while (WriteJob* job = WriteJobAt(0)) {
      if (job->stage != kJobPlaced) break;
      TakeOldestJob(job);
    }
    DropQueuedJobs();
    state.installResult = result;
    CopyText(state.targetPath, target, kPathCapacity);
    state.itemIndex = index;
  }
  StopWriters();
}

ItemStep InstallNextItem() {
  state.tempPath[0] = 0;
  if (!state.runActive) return kNoItemLeft;
  if (state.itemIndex < 0) {
    ensuredFolder[0] = 0;  // a new run trusts no folder of an earlier one
    oneThread = false;
    queuedFolderCount = 0;
  }
  currentItemMark = kNoMark;
  if (!TakeWrittenFiles(kTakeFinished)) return kNoItemLeft;
  // An item the queue cannot take comes after every earlier one: questions, the restart list and the
  // first failure stay in item order.
  if (WriteJobCount() && !NextMayQueue() && !TakeWrittenFiles(kTakeAll)) return kNoItemLeft;
  int busy = 0;
  uint16_t input = 0;
  uint8_t* item = TakeNextItem(&busy, &input);
  if (!item) {
    TakeWrittenFiles(kTakeAll);
    return kNoItemLeft;
  }
  File out = KESTRIN_INVALID_FILE;
  if (MayQueue(item, input)) {
    QueueStep step = QueueNewFile(item, input);
    if (step == kQueued) return kItemHandled;
    if (step == kQueueStopped) {
      if (Cancelled())
        EndStep(item, input, out, false);
      else
        SetStatus(item, input);  // an earlier item failed: this one was never reached
      return kNoItemLeft;
    }
  }
  if (WriteJobCount() && !TakeWrittenFiles(kTakeAll)) {
    SetStatus(item, input);
    return kNoItemLeft;
  }
  return EndStep(item, input, out, InstallItem(item, busy, input, out, nullptr)) ? kItemHandled : kNoItemLeft;
}

namespace {

// With rollback the old file is not deleted but moved aside, and comes back if the run fails. A target
// that cannot be opened for writing is in use, as a failed deletion would show without rollback.
void ReplaceKeepingTheOld(uint8_t* item, const char* tempFile, uint32_t attributes) {
  if (IsLockedFile(state.targetPath)) {
    CompareOrSchedule(item, tempFile);
    return;
  }
  char aside[kPathCapacity];
  if (!MoveAside(state.targetPath, aside, sizeof aside)) {
    CompareOrSchedule(item, tempFile);
    return;
  }
  const bool placed = RenameFile(tempFile, state.targetPath) == kErrorNone;
  if (!placed || !NoteFileReplaced(state.targetPath, aside, attributes)) {
    // The new file did not take over, or the journal could not keep the change: the old file goes back.
    if (placed) RenameFile(state.targetPath, tempFile);
    if (RenameFile(aside, state.targetPath) == kErrorNone) SetAttributes(state.targetPath, attributes);
    return;  // the status stays Failed
  }
  if (attributes & kAttrReadOnly) AddReadOnly(state.targetPath);  // a read-only file stays read-only
  SetStatus(item, item::kStatusUpdated);
}

}  // namespace

void ReplaceTarget(uint8_t* item, const char* tempFile) {
  // A new file: the rename alone shows that nothing was in the way.
  if (RenameFile(tempFile, state.targetPath) == kErrorNone) {
    TakeNewFile(item, tempFile);
    return;
  }
  SetStatus(item, item::kStatusFailed);
  const uint32_t a = FileAttributes(state.targetPath);
  if (a != kNoAttributes && (a & kAttrDirectory)) return;  // a folder is in the way: nothing can replace it
  if (a != kNoAttributes && RollbackArmed()) {
    ReplaceKeepingTheOld(item, tempFile, a);
    return;
  }
  if (a != kNoAttributes && (a & kAttrReadOnly)) {
    uint32_t cleared = a & ~static_cast<uint32_t>(kAttrReadOnly);
    SetAttributes(state.targetPath, cleared ? cleared : kAttrNormal);
    if (RemoveFile(state.targetPath) != kErrorNone) {
      CompareOrSchedule(item, tempFile);
      // The file stays where it is until a restart replaces it; until then it keeps its attribute.
      if (item::itemStatus(item) != item::kStatusAtRestart) SetAttributes(state.targetPath, a);
      return;
    }
    if (RenameFile(tempFile, state.targetPath) == kErrorNone) {
      AddReadOnly(state.targetPath);  // a read-only file stays read-only
      SetStatus(item, item::kStatusUpdated);
    }
    return;
  }
  int removed = RemoveFile(state.targetPath);
  bool nothingThere = removed == kErrorFileNotFound || removed == kErrorPathNotFound;
  if (removed != kErrorNone && !nothingThere) {
    CompareOrSchedule(item, tempFile);  // in use
    return;
  }
  if (RenameFile(tempFile, state.targetPath) == kErrorNone)
    SetStatus(item, nothingThere ? item::kStatusInstalled : item::kStatusUpdated);
}

void CompareOrSchedule(uint8_t* item, const char* tempFile) {
  if (SameContents(item, tempFile)) {
    RemoveFile(tempFile);
    SetStatus(item, item::kStatusUpdated);
    return;
  }
  if (ScheduleReplacement(state.targetPath, tempFile)) {
    state.restartState = 1;
    SetStatus(item, item::kStatusAtRestart);
  }
}

VersionAnswer CheckFileVersion(uint8_t* item) {
  char* message = static_cast<char*>(Allocate(kVersionMessageSize));
  if (!message) return kInstallNewFile;
  VersionAnswer result = kInstallNewFile;
  FileVersionInfo info{};
  const uint8_t* block = item::versionBlock(item);
  const uint32_t flags = item::itemFlags(item);
  if (block && QueryFileVersion(state.targetPath, &info)) {
    if ((flags & item::kVersionCheck) && info.hasFixedInfo) {
      uint32_t ms = le32(block + item::kFileVersionMS), ls = le32(block + item::kFileVersionLS);
      bool newer = info.fileVersionMS > ms || (info.fileVersionMS == ms && info.fileVersionLS > ls);
      if (newer) {
        const char* question = LookupString(kGroupMessages, kTextExistingIsNewer);
        if (!*question || state.silentMode ||
            !AskAboutTarget(message, kVersionMessageSize, question, kMessageQuestionNoFirst))
          result = kKeepExistingFile;
      }
    }
    if (result && (flags & item::kLanguageCheck) && !state.silentMode && info.hasTranslation &&
        uint32_t{info.language} != le32(block + item::kLanguageId)) {
      if (!AskAboutTarget(message, kVersionMessageSize, LookupString(kGroupMessages, kTextExistingLanguage),
                          kMessageQuestionNoFirst))
        result = kKeepExistingFile;
    }
  }
  Release(message);
  return result;
}

DataErrorAnswer ConfirmDataError() {
  // Asked in every mode, a silent one included: /R is the unattended Yes, /Q the unattended No.
  bool yes;
  const char* how;
  if (state.acceptDataErrors) {
    yes = true;
    how = ": not asked (/R), answer Yes";
  } else if (state.neverAsk) {
    yes = false;
    how = ": not asked (/Q), answer No";
  } else {
    char* message = static_cast<char*>(Allocate(kDataErrorMessageSize));
    FlushRunLog();  // the log shows the run waiting here
    yes = message && AskAboutTarget(message, kDataErrorMessageSize, LookupString(kGroupMessages, kTextDataError),
                                    kMessageQuestion);
    Release(message);
    how = yes ? ": answer Yes" : ": answer No";
  }
  LogLine("data error in ", state.targetPath, how);
  if (yes) return kInstallDespiteDataError;
  state.installResult = kResultChecksum;
  SetErrorName(state.targetPath);
  return kStopAtDataError;
}

}  // namespace kestrin
