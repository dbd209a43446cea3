// The uninstaller's windows on the host: each window and question is recorded in the host model,
// and questions are answered from its script.
#include "ui/uninstall_view.h"

#include "platform/host/uninstall.h"

namespace kestrin {

namespace {
host::UninstallModel& U() { return host::uninstallModel(); }
}  // namespace

Window OpenProgressWindow(const char*) {
  ++U().windowsOpened;
  U().windowOpen = true;
  return reinterpret_cast<Window>(&U());
}

void ShowProgress(Window, const char* text, uint32_t done, uint32_t total) {
  if (U().progressTexts.empty() || U().progressTexts.back() != text) U().progressTexts.push_back(text);
  U().lastDone = done;
  U().lastTotal = total;
}

void CloseProgressWindow(Window) { U().windowOpen = false; }

int AskChoice(Window owner, const char* title, const char* text, const char* const captions[4], int defaultChoice,
              int cancelChoice) {
  host::Question q{title, text, {}, defaultChoice, cancelChoice, owner != nullptr};
  for (int i = 0; i < 4; ++i) q.captions.push_back(captions[i] ? captions[i] : "");
  U().questions.push_back(q);
  if (U().choices.empty()) return defaultChoice;
  int a = U().choices.front();
  U().choices.pop_front();
  return a;
}

}  // namespace kestrin
