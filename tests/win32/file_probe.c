/* What the install tests need to see or do from inside Wine, as a Windows program sees it.
     file_probe hold PATH READY RELEASE  opens PATH for reading (shared for reading only), creates READY,
                                         and keeps the file open until RELEASE exists (at most two minutes)
     file_probe attrib PATH OUT          writes GetFileAttributesA(PATH) to OUT in hex
     file_probe short PATH OUT           writes GetShortPathNameA(PATH) to OUT
   Exit code 0 when the operation worked, 2 when it did not, 1 for a wrong command line. */
#include <windows.h>

static int WriteText(const char* path, const char* text) {
  DWORD written = 0;
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return 2;
  WriteFile(f, text, (DWORD)lstrlenA(text), &written, NULL);
  CloseHandle(f);
  return 0;
}

static int Hold(const char* path, const char* ready, const char* release) {
  int waited;
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (f == INVALID_HANDLE_VALUE) return 2;
  if (WriteText(ready, "held") != 0) return 2;
  /* Bounded, so that a test that fails half-way leaves no process behind for long. */
  for (waited = 0; waited < 120000 && GetFileAttributesA(release) == INVALID_FILE_ATTRIBUTES; waited += 20) Sleep(20);
  CloseHandle(f);
  return 0;
}

int main(int argc, char** argv) {
  char text[MAX_PATH + 16];
  if (argc == 5 && lstrcmpA(argv[1], "hold") == 0) return Hold(argv[2], argv[3], argv[4]);
  if (argc != 4) return 1;
  if (lstrcmpA(argv[1], "attrib") == 0) {
    DWORD a = GetFileAttributesA(argv[2]);
    if (a == INVALID_FILE_ATTRIBUTES) return 2;
    wsprintfA(text, "%08lx", a);
    return WriteText(argv[3], text);
  }
  if (lstrcmpA(argv[1], "short") == 0) {
    DWORD n = GetShortPathNameA(argv[2], text, sizeof text);
    if (n == 0 || n >= sizeof text) return 2;
    return WriteText(argv[3], text);
  }
  return 1;
}
