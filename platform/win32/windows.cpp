// Message boxes, other windows, the message queue and the common controls as Win32 calls.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

// winuser.h maps MessageBox to MessageBoxA, which would rename our own function.
#undef MessageBox

#include "platform/win32/handles.h"

namespace kestrin {

using namespace win32;

// The common controls and the version library are not KnownDLLs: imported, they would be looked for
// beside the program before the system folder, and the common controls load further libraries by
// bare name as soon as they start. So both are loaded from the system folder when first needed.
void CommonControlsStart() {
  static Library controls;  // kept for the whole run: its window classes stay registered
  if (!controls) controls = LoadSystemLibrary("comctl32.dll");
  typedef decltype(&::InitCommonControls) Start;
  if (Start start = reinterpret_cast<Start>(LibraryEntry(controls, "InitCommonControls"))) start();
}

int MessageBox(Window owner, const char* text, const char* caption, uint32_t type) {
  return ::MessageBoxA(reinterpret_cast<HWND>(owner), text, caption, type);
}

Window FindWindowOfClass(const char* className) { return reinterpret_cast<Window>(::FindWindowA(className, nullptr)); }

intptr_t SendWindowMessage(Window w, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return ::SendMessageA(reinterpret_cast<HWND>(w), message, wParam, lParam);
}

void BringToFront(Window w) {
  HWND window = reinterpret_cast<HWND>(w);
  HWND popup = ::GetLastActivePopup(window);
  ::BringWindowToTop(window);
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  if (popup != window) ::BringWindowToTop(popup);
}

void PumpWaitingMessages() {
  MSG msg;
  while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Left for the loop that owns the run's end.
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
}

}  // namespace kestrin
