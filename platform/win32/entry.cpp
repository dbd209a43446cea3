// The entry point of the stubs in place of the C runtime's start-up code, which would cost several KiB
// for services they do not use (constructors, TLS callbacks, argv, pseudo-relocations). The
// runtime DLL initialises itself, so its memory and string functions work without it.
#include <windows.h>

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);
extern "C" void WinMainCRTStartup();

namespace {

// Libraries that system DLLs load later by bare name (uxtheme by the common controls, for one) come
// from the system folder only, never from the folder of the program, which is often a downloads
// folder. Looked up: older systems have neither function, and only the first exists from Windows 8 on
// (or with update KB2533623).
void RestrictLibrarySearch() {
  typedef BOOL(WINAPI * SetDefaultDirectories)(DWORD);
  typedef BOOL(WINAPI * SetDirectory)(LPCSTR);
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  SetDefaultDirectories setDefault = reinterpret_cast<SetDefaultDirectories>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  // Without it, at least the current folder leaves the search path.
  SetDirectory setDirectory =
      reinterpret_cast<SetDirectory>(reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDllDirectoryA")));
  if (setDirectory) setDirectory("");
}

}  // namespace

extern "C" void WinMainCRTStartup() {
  RestrictLibrarySearch();
  // The command line after the program name, as WinMain receives it.
  char* p = ::GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  STARTUPINFOA startup;
  startup.cb = sizeof startup;
  ::GetStartupInfoA(&startup);
  int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
  ::ExitProcess(static_cast<UINT>(WinMain(::GetModuleHandleA(nullptr), nullptr, p, show)));
}
