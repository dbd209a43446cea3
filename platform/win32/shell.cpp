// The shell's folders and OLE as Win32 calls.
#include <windows.h>
// After windows.h, which they need.
#include <ole2.h>
#include <shlobj.h>

// winuser.h maps MessageBox to MessageBoxA, which would rename our own function.
#undef MessageBox

#include "platform/win32/handles.h"

namespace kestrin {

using namespace win32;

void OleStart() { ::OleInitialize(nullptr); }

void OleStop() { ::OleUninitialize(); }

uint32_t WindowsFolder(char* out, uint32_t capacity) { return ::GetWindowsDirectoryA(out, capacity); }

uint32_t SystemFolder(char* out, uint32_t capacity) { return ::GetSystemDirectoryA(out, capacity); }

bool SpecialFolder(int csidl, char* out) {
  LPITEMIDLIST location = nullptr;
  if (::SHGetSpecialFolderLocation(nullptr, csidl, &location) != S_OK || !location) return false;
  char path[MAX_PATH];
  bool found = ::SHGetPathFromIDListA(location, path) != 0;
  IMalloc* allocator;
  if (::SHGetMalloc(&allocator) == S_OK) {
    allocator->Free(location);
    allocator->Release();
  }
  if (found) CopyName(out, path, MAX_PATH);
  return found;
}

}  // namespace kestrin
