// The seam between the wizard's logic (ui/) and its windows (ui/win32/, or the scripted view of the
// host tests in ui/host/). The logic decides what is shown; the view shows it.
#pragma once
#include <stdint.h>

namespace kestrin {

struct View {
  // Shows the page of wizard.currentPageKind and waits in the message loop until pageResult is set;
  // returns it (2 when the page cannot be made).
  int (*showPage)(int kind);
  // RenderMarkup into the control with this id of the current page (nothing when it has none).
  void (*renderText)(int controlId, const char* markup);
  // The progress bar of the progress page.
  void (*setProgress)(uint32_t percent);
  // Handles window messages; with wait, blocks for the first one.
  void (*pumpMessages)(bool wait);
  // Draws the page and its children at once (before the first install step).
  void (*redrawPage)();
};
extern View view;

}  // namespace kestrin
