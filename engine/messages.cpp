#include "engine/messages.h"

#include "archive/archive.h"
#include "archive/records.h"
#include "archive/text_ids.h"
#include "integration/rollback.h"
#include "paths/default_folder.h"
#include "platform/platform.h"

namespace kestrin {

int ShowMessage(const char* text, uint32_t type) {
  Window owner = state.wizardFrame ? state.wizardFrame : state.backgroundWindow;
  return MessageBox(owner, text, LookupString(kGroupMessages, kTextTitle), type);
}

bool Confirm(int question, int notice) {
  const char* q = LookupString(kGroupMessages, question);
  if (*q && ShowMessage(q, kMessageQuestion) != kAnswerYes) return false;
  if (notice != 0) {
    const char* n = LookupString(kGroupMessages, notice);
    if (*n) ShowMessage(n, kMessageNotice);
  }
  return true;
}

bool LoadSetupArchive() {
  // The first part without a default of its own keeps the folder held before the load.
  char before[kPathCapacity];
  CopyText(before, state.currentFolder, kPathCapacity);
  const LoadResult result = LoadArchive();
  // From here on what the run changes is journaled when the archive asks for rollback: the directory
  // page may already create the install folder.
  ArmRollback(result == kLoadOk && (state.runOptions & runopt::kRollbackOnFailure) != 0);
  if (result == kLoadFailed) return false;
  ResolveDefaultFolders(before);
  if (result == kLoadOk) return true;
  const char* text = LookupString(kGroupMessages, kTextInvalidData);
  if (*text && !state.silentMode) ShowMessage(text, kMessageNotice);
  return false;
}

}  // namespace kestrin
