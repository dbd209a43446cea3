// The rollback journal. Entries lie back to back in one growing block; each starts and ends with its
// own length, so the block is walked forward (commit, the log's folder list) and backward (rollback).
#include "integration/rollback.h"

#include <string.h>

#include "archive/bytes.h"
#include "archive/layout.h"
#include "paths/paths.h"

namespace kestrin {

namespace {

// The kind byte after an entry's leading length tells Undo and the commit walks which fields
// follow, so the function that writes a kind and the code that reads it must agree on fields and
// order.
enum EntryKind : uint8_t {
  kFolderCreated = 1,
  kFileAdded,
  kFileReplaced,
  kValueWritten,
  kDelayedMove,
};

struct Journal {
  bool armed;
  uint8_t* block;
  uint32_t used, capacity;
  // The entry being written; false once a part of it could not be had.
  uint32_t entryStart;
  bool entryOk;
};
Journal journal;

// Makes room by doubling from 4096: with 4000 bytes used and 5000 more, the capacity goes 4096,
// 8192, 16384. The 0x7FFFFFFF limit keeps the sums and the doubling within 32 bits. Growing moves
// the block, so pointers into it, such as the texts Reader returns, must not be kept across a Put.
bool Reserve(uint32_t more) {
  if (more > 0x7FFFFFFFu - journal.used) return false;
  if (journal.used + more <= journal.capacity) return true;
  uint32_t capacity = journal.capacity ? journal.capacity : 4096;
  while (capacity < journal.used + more) capacity *= 2;
  uint8_t* grown = static_cast<uint8_t*>(Allocate(capacity));
  if (!grown) return false;
  if (journal.used) memcpy(grown, journal.block, journal.used);
  Release(journal.block);
  journal.block = grown;
  journal.capacity = capacity;
  return true;
}

// After one failed part the rest of the entry is skipped until Begin resets the flag, so callers
// put their fields unchecked and look only at what End returns.
void PutBytes(const void* bytes, uint32_t n) {
  if (!journal.entryOk || !Reserve(n)) {
    journal.entryOk = false;
    return;
  }
  if (n) memcpy(journal.block + journal.used, bytes, n);
  journal.used += n;
}
void Put32(uint32_t v) {
  uint8_t b[4];
  put32(b, v);
  PutBytes(b, 4);
}
void PutText(const char* text) {
  if (!text) text = "";
  PutBytes(text, TextLength(text) + 1);
}
void Begin(EntryKind kind) {
  journal.entryStart = journal.used;
  journal.entryOk = true;
  // Holds the place of the leading length, which End fills in once the size is known.
  Put32(0);
  uint8_t k = kind;
  PutBytes(&k, 1);
}
bool End() {
  if (journal.entryOk) {
    // The 4 is the trailing length still to be put: a folder entry for "C:\A" takes 4 + 1 + 5 + 4
    // = 14 bytes, and both its ends say 14.
    uint32_t length = journal.used - journal.entryStart + 4;
    Put32(length);
    if (journal.entryOk) put32(journal.block + journal.entryStart, length);
  }
  if (!journal.entryOk) journal.used = journal.entryStart;  // a part-written entry is dropped whole
  return journal.entryOk;
}

// Reads the fields of one entry in the order they were put.
struct Reader {
  const uint8_t* p;
  uint32_t U32() {
    uint32_t v = le32(p);
    p += 4;
    return v;
  }
  const char* Text() {
    const char* t = reinterpret_cast<const char*>(p);
    p += TextLength(t) + 1;
    return t;
  }
  const uint8_t* Bytes(uint32_t n) {
    const uint8_t* b = p;
    p += n;
    return b;
  }
};
EntryKind KindAt(uint32_t start, Reader* r) {
  r->p = journal.block + start + 5;
  return static_cast<EntryKind>(journal.block[start + 4]);
}

void Clear() {
  Release(journal.block);
  journal.used = journal.capacity = 0;
}

// Removes a file of the run whatever its attributes.
void RemoveOurs(const char* path) {
  uint32_t a = FileAttributes(path);
  if (a == kNoAttributes || (a & kAttrDirectory)) return;
  if (a & kAttrReadOnly) SetAttributes(path, kAttrNormal);
  RemoveFile(path);
}

constexpr uint32_t kValueCapacity = 1024;

void UndoValue(Reader& r) {
  RegKey root = r.U32();
  // Same order as in NoteRegistryValue; the declarators are evaluated from left to right, so one
  // statement can read them all.
  uint32_t existed = r.U32(), type = r.U32(), size = r.U32();
  const uint8_t* data = r.Bytes(size);
  const char* subkey = r.Text();
  const char* name = r.Text();
  RegKey key;
  if (RegOpen(root, subkey, kKeyAllAccess, &key) != 0) return;
  if (existed)
    RegSet(key, name, type, data, size);
  else
    RegRemoveValue(key, name);
  RegClose(key);
}

void Undo(uint32_t start) {
  Reader r;
  switch (KindAt(start, &r)) {
    case kFolderCreated:
      RemoveFolder(r.Text());  // only when nothing else came to lie in it
      break;
    case kFileAdded:
      RemoveOurs(r.Text());
      break;
    case kFileReplaced: {
      uint32_t attributes = r.U32();
      const char* target = r.Text();
      const char* aside = r.Text();
      // The new file has to go first so that the old one finds its name free; the saved attributes
      // are set last, once the old file is back.
      RemoveOurs(target);
      if (RenameFile(aside, target) == kErrorNone) SetAttributes(target, attributes);
      break;
    }
    case kValueWritten:
      UndoValue(r);
      break;
    case kDelayedMove:  // never handed to the system
      break;
  }
}

}  // namespace

void ArmRollback(bool armed) {
  journal.armed = armed;
  // Folders made elsewhere reach the journal through this hook. Disarming unhooks it and drops the
  // entries without undoing them.
  pathHooks.folderCreated = armed ? NoteFolderCreated : nullptr;
  if (!armed) Clear();
}
bool RollbackArmed() { return journal.armed; }
bool RollbackPending() { return journal.used != 0; }

bool NoteFolderCreated(const char* path) {
  if (!journal.armed) return true;
  Begin(kFolderCreated);
  PutText(path);
  return End();
}

bool NoteFileAdded(const char* path) {
  if (!journal.armed) return true;
  Begin(kFileAdded);
  PutText(path);
  return End();
}

bool NoteFileReplaced(const char* target, const char* aside, uint32_t attributes) {
  if (!journal.armed) return true;
  Begin(kFileReplaced);
  Put32(attributes);
  PutText(target);
  PutText(aside);
  return End();
}

bool NoteRegistryValue(RegKey root, const char* subkey, const char* name) {
  if (!journal.armed) return true;
  uint8_t data[kValueCapacity];
  uint32_t type = 0, size = 0;
  bool existed = false;
  RegKey key;
  // A key that does not open is recorded as a value that did not exist, so undoing removes the
  // value.
  if (RegOpen(root, subkey, kKeyRead, &key) == 0) {
    size = sizeof data;
    int error = RegQuery(key, name, &type, data, &size);
    RegClose(key);
    if (error == 0)
      existed = true;
    else if (error != kErrorFileNotFound)
      return false;  // a value that cannot be read back (or is larger than this program writes) cannot be put back
  }
  Begin(kValueWritten);
  Put32(static_cast<uint32_t>(root));
  Put32(existed ? 1 : 0);
  Put32(type);
  Put32(existed ? size : 0);
  PutBytes(data, existed ? size : 0);
  PutText(subkey);
  PutText(name);
  return End();
}

bool QueueDelayedMove(const char* source, const char* target) {
  // Recorded even while unarmed, unlike the Notes: the entry is the move itself, carried out by
  // CommitDelayedMoves. A null target is stored as an empty text.
  Begin(kDelayedMove);
  PutText(source);
  PutText(target);
  return End();
}

bool MoveAside(const char* target, char* aside, uint32_t capacity) {
  // Room for ".$R0" and the NUL, even when target has no extension to give up.
  if (TextLength(target) + 5 > capacity) return false;
  CopyText(aside, target, capacity);
  if (!ReplaceExtension(aside, capacity, ".$R0")) return false;
  char& last = aside[TextLength(aside) - 1];
  // Tries .$R0 to .$R9, then .$RA to .$RZ: 36 names before giving up.
  for (;;) {
    if (!PathExists(aside)) return RenameFile(target, aside) == kErrorNone;
    if (last == '9')
      last = 'A';
    else if (last == 'Z')
      return false;
    else
      ++last;
  }
}

// Has to run before CommitRollback, which empties the queue too. *failedPath points into the
// journal block, so it must be used before the journal grows or is cleared.
bool CommitDelayedMoves(int (*schedule)(const char* target, const char* source), const char** failedPath) {
  for (uint32_t at = 0; at < journal.used; at += le32(journal.block + at)) {
    Reader r;
    if (KindAt(at, &r) != kDelayedMove) continue;
    const char* source = r.Text();
    const char* target = r.Text();
    if (!schedule(*target ? target : nullptr, source)) {
      *failedPath = *target ? target : source;
      return false;
    }
  }
  return true;
}

void CommitRollback() {
  for (uint32_t at = 0; at < journal.used; at += le32(journal.block + at)) {
    Reader r;
    if (KindAt(at, &r) != kFileReplaced) continue;
    r.U32();
    r.Text();
    RemoveOurs(r.Text());
  }
  Clear();
}

void RollBack() {
  uint32_t end = journal.used;
  while (end > 0) {
    // The 4 bytes before end are the length of the entry that stops there: with end at 40 and a
    // length of 14, it starts at 26, which is the next end. Going backward, files leave a folder
    // before the folder's own entry is undone.
    uint32_t start = end - le32(journal.block + end - 4);
    Undo(start);
    end = start;
  }
  Clear();
}

// The path handed to fn lies in the journal block, so fn must copy it if it is needed later.
void ForEachCreatedFolder(bool (*fn)(const char* path, void* context), void* context) {
  for (uint32_t at = 0; at < journal.used; at += le32(journal.block + at)) {
    Reader r;
    if (KindAt(at, &r) == kFolderCreated && !fn(r.Text(), context)) return;
  }
}

}  // namespace kestrin
