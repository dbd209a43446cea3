// Windows and messages: message boxes, finding and raising a running copy, the message queue, the
// common controls.
#pragma once
#include <stdint.h>

namespace kestrin {

typedef struct PlatformWindow* Window;

// MessageBoxA(owner, text, caption, type); returns IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7, ...
int MessageBox(Window owner, const char* text, const char* caption, uint32_t type);
Window FindWindowOfClass(const char* className);  // FindWindowA(class, NULL)
intptr_t SendWindowMessage(Window w, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Brings a running copy to the front: its last active popup on top, restored if minimised.
void BringToFront(Window w);
// Takes every waiting window message out of the queue and dispatches it, without waiting.
void PumpWaitingMessages();
// The common controls' window classes (a no-op on the host).
void CommonControlsStart();

}  // namespace kestrin
