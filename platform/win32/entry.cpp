// The entry point of the stubs in place of the C runtime's start-up code, which would cost several KiB
// for services they do not use (constructors, TLS callbacks, argv, pseudo-relocations). The
// runtime DLL initialises itself, so its memory and string functions work without it.
#include <windows.h>

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);
extern "C" void WinMainCRTStartup();

extern "C" void WinMainCRTStartup() {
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
