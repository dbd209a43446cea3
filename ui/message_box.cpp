/*
 * Shows message boxes over the wizard frame, or over the background window while there is no
 * frame, and asks yes-or-no questions in which an empty question text counts as yes.
 */
#include "ui/message_box.h"

#include "archive/records.h"
#include "platform/platform.h"

namespace kestrin {

int ShowMessage(const char* text, uint32_t type) {
  Window owner = state.wizardFrame ? state.wizardFrame : state.backgroundWindow;
  return MessageBox(owner, text, LookupString(7, 0), type);
}

bool Confirm(int question, int notice) {
  const char* q = LookupString(7, question);
  if (*q && ShowMessage(q, kMessageQuestion) != kAnswerYes) return false;
  if (notice != 0) {
    const char* n = LookupString(7, notice);
    if (*n) ShowMessage(n, kMessageNotice);
  }
  return true;
}

}  // namespace kestrin
