// The uninstaller's windows as the removal run sees them: a progress window and questions with up to
// four buttons. ui/win32/uninstall_window.cpp makes the real windows; on the host the fake in
// ui/host/uninstall_view.cpp records what was shown and answers from a script.
#pragma once
#include <stdint.h>

#include "platform/windows.h"

namespace kestrin {

// A title, one line of text and a progress bar (msctls_progress32).
Window OpenProgressWindow(const char* title);
void ShowProgress(Window w, const char* text, uint32_t done, uint32_t total);
void CloseProgressWindow(Window w);
// A question with up to four buttons captioned by captions (a null or empty caption: no button);
// returns the index of the button chosen. Enter takes defaultChoice; closing the box gives cancelChoice.
int AskChoice(Window owner, const char* title, const char* text, const char* const captions[4], int defaultChoice,
              int cancelChoice);

}  // namespace kestrin
