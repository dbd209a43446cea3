#include "engine/messages.h"

#include "archive/archive.h"
#include "archive/records.h"
#include "archive/text_ids.h"
#include "integration/rollback.h"
#include "integration/run_log.h"
#include "paths/default_folder.h"
#include "platform/platform.h"

namespace kestrin {

namespace {

// The answer of a box that /Q does not show: its default button, except where going on would wait
// forever (OK of the disk prompt tries the same missing disk again).
int UnattendedAnswer(uint32_t type) {
  switch (type & 0xF) {
    case 0:
      return kAnswerOk;  // MB_OK
    case 4:
      return (type & 0x100) ? kAnswerNo : kAnswerYes;  // MB_YESNO, MB_DEFBUTTON2
    default:
      return kAnswerCancel;  // OK/Cancel and the others
  }
}

}  // namespace

int ShowMessage(const char* text, uint32_t type) {
  if (state.neverAsk) {
    const int answer = UnattendedAnswer(type);
    // The first line says which question it was.
    char first[kPathCapacity];
    uint32_t n = 0;
    while (text[n] && text[n] != '\n' && n + 1 < kPathCapacity) {
      first[n] = text[n];
      ++n;
    }
    first[n] = 0;
    static const char* const kWords[8] = {"", "OK", "Cancel", "", "", "", "Yes", "No"};
    LogLine("not shown (/Q), answer ", kWords[answer], ": ", first);
    return answer;
  }
  FlushRunLog();  // the log shows the run waiting on the box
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
