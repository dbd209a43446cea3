// The rollback journal: what an install run changed on the machine, kept in memory so that a run that
// fails or is cancelled can be undone, from its last change to its first. Only archives that ask for it
// arm the journal; unarmed, every Note answers true and records nothing.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

namespace kestrin {

void ArmRollback(bool armed);
bool RollbackArmed();
// True when the journal holds anything to undo or commit.
bool RollbackPending();

// Each Note is made before (or right after, where said) the change; false when the entry could not be
// kept for want of memory: the caller must then not make the change.
bool NoteFolderCreated(const char* path);  // right after the folder was made
bool NoteFileAdded(const char* path);      // right after the file took its name
// The old target was renamed (or copied) to aside, keeping its attributes; the new file takes its place.
bool NoteFileReplaced(const char* target, const char* aside, uint32_t attributes);
// Before the value is set: its old type and data, or that it did not exist. The finishing step's own
// values (Add/Remove entry, remembered folder) and INI entries need none: they are written only after
// the last step that can fail.
bool NoteRegistryValue(RegKey root, const char* subkey, const char* name);
// A move for the next start of Windows that waits for the run to succeed (target null: a deletion).
bool QueueDelayedMove(const char* source, const char* target);

// The old target of a replacement is renamed aside into a free name beside it (same folder, same volume).
// False when there is no free name or the rename is refused: the target is untouched.
bool MoveAside(const char* target, char* aside, uint32_t capacity);

// Success of the part: queued moves go to the system (through schedule, which answers 1 when it
// took one); the first refusal stops and returns false with its target (or source) in *failedPath.
bool CommitDelayedMoves(int (*schedule)(const char* target, const char* source), const char** failedPath);
// Success: the copies kept aside are deleted and the journal is emptied.
void CommitRollback();
// Failure or cancel: every entry is undone, newest first, and the journal is emptied.
void RollBack();

// The folders the journal saw created, oldest first (for the uninstall log). Stops when fn returns false.
void ForEachCreatedFolder(bool (*fn)(const char* path, void* context), void* context);

}  // namespace kestrin
