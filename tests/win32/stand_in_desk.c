/* Wine has no desk.cpl. This stand-in, put into the test prefix's system folder, receives what
   "rundll32 desk.cpl,InstallScreenSaver <file>" hands over and writes it to C:\kestrin\saver.txt. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance, (void)reason, (void)reserved;
  return TRUE;
}

void WINAPI InstallScreenSaverA(HWND window, HINSTANCE instance, LPSTR commandLine, int show) {
  DWORD written = 0;
  HANDLE f;
  (void)window, (void)instance, (void)show;
  CreateDirectoryA("C:\\kestrin", NULL);
  f = CreateFileA("C:\\kestrin\\saver.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return;
  WriteFile(f, commandLine, (DWORD)lstrlenA(commandLine), &written, NULL);
  CloseHandle(f);
}
