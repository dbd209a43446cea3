// Font resources as Win32 calls.
#include <windows.h>

// winuser.h maps MessageBox to MessageBoxA, which would rename our own function.
#undef MessageBox

#include "platform/win32/handles.h"

namespace kestrin {

using namespace win32;

namespace {
constexpr UINT kFontChangeTimeout = 2000;
}  // namespace

bool AddFontFile(const char* path) { return ::AddFontResourceA(path) != 0; }

bool RemoveFontFile(const char* path) { return ::RemoveFontResourceA(path) != 0; }

void BroadcastFontChange() {
  DWORD_PTR ignored;
  // With a time limit: a window that does not answer must not hold the uninstaller.
  ::SendMessageTimeoutA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, kFontChangeTimeout, &ignored);
}

}  // namespace kestrin
