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

// SaveShellLink creates a COM object, so this has to run first on the same thread, with OleStop as
// its counterpart at the end.
void OleStart() { ::OleInitialize(nullptr); }

void OleStop() { ::OleUninitialize(); }

// Returns the length without the terminator. When capacity is too small the result is the size
// needed instead, so a value of capacity or more means that out holds no usable path.
uint32_t WindowsFolder(char* out, uint32_t capacity) { return ::GetWindowsDirectoryA(out, capacity); }

uint32_t SystemFolder(char* out, uint32_t capacity) { return ::GetSystemDirectoryA(out, capacity); }

// out must have room for MAX_PATH characters and is left untouched on failure. A folder that
// exists only in the shell has a location but no path, and gives false.
bool SpecialFolder(int csidl, char* out) {
  LPITEMIDLIST location = nullptr;
  if (::SHGetSpecialFolderLocation(nullptr, csidl, &location) != S_OK || !location) return false;
  char path[MAX_PATH];
  bool found = ::SHGetPathFromIDListA(location, path) != 0;
  // The shell allocated the item list, so it goes back through the shell's allocator, whether or
  // not a path was found.
  IMalloc* allocator;
  if (::SHGetMalloc(&allocator) == S_OK) {
    allocator->Free(location);
    allocator->Release();
  }
  if (found) CopyName(out, path, MAX_PATH);
  return found;
}

}  // namespace kestrin

#include <shellapi.h>

namespace kestrin {

namespace {
const CLSID kShellLinkClass = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID kShellLinkA = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID kPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}  // namespace

// Returns the HRESULT of the first step that ends the work, or of the save. The optional texts are
// left out when empty, so they must not be null. storedPath needs MAX_PATH characters and stays
// empty unless the link was saved and its name could be read back.
int SaveShellLink(const char* target, const char* workingFolder, const char* arguments, const char* iconFile,
                  int iconIndex, int showCommand, const char* linkPath, char* storedPath) {
  storedPath[0] = 0;
  IShellLinkA* link = nullptr;
  HRESULT hr =
      ::CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkA, reinterpret_cast<void**>(&link));
  if (FAILED(hr)) return static_cast<int>(hr);
  link->SetPath(target);
  if (workingFolder[0]) link->SetWorkingDirectory(workingFolder);
  if (arguments[0]) link->SetArguments(arguments);
  if (iconFile[0]) link->SetIconLocation(iconFile, iconIndex);
  link->SetShowCmd(showCommand);
  IPersistFile* file = nullptr;
  // Saving belongs to a second interface of the same object. It brings its own reference, so both
  // pointers are released at the end.
  hr = link->QueryInterface(kPersistFile, reinterpret_cast<void**>(&file));
  if (FAILED(hr)) {
    link->Release();
    return static_cast<int>(hr);
  }
  WCHAR wide[MAX_PATH];
  // A path that does not fit or cannot be converted becomes an empty string, so Save is never
  // given an unset buffer.
  if (!::MultiByteToWideChar(CP_ACP, 0, linkPath, -1, wide, MAX_PATH)) wide[0] = 0;
  // TRUE makes the saved path the object's current file, and that is the name GetCurFile returns
  // below.
  hr = file->Save(wide, TRUE);
  if (SUCCEEDED(hr)) {
    // The name is read from the object rather than taken to equal linkPath. GetCurFile allocates
    // it, and the caller has to free it with CoTaskMemFree.
    LPOLESTR current = nullptr;
    if (SUCCEEDED(file->GetCurFile(&current)) && current) {
      if (!::WideCharToMultiByte(CP_ACP, 0, current, -1, storedPath, MAX_PATH, nullptr, nullptr)) storedPath[0] = 0;
      ::CoTaskMemFree(current);
    }
  }
  file->Release();
  link->Release();
  return static_cast<int>(hr);
}

// ShellExecuteA returns a number dressed as a handle: above 32 is success, anything else an error
// code.
bool ShellOpen(const char* path) {
  return reinterpret_cast<INT_PTR>(::ShellExecuteA(nullptr, "open", path, nullptr, nullptr, SW_SHOW)) > 32;
}

}  // namespace kestrin
