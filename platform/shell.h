// The shell: the folders of the system and of the user, and OLE for the shell's objects.
#pragma once
#include <stdint.h>

namespace kestrin {

uint32_t WindowsFolder(char* out, uint32_t capacity);  // GetWindowsDirectoryA
uint32_t SystemFolder(char* out, uint32_t capacity);   // GetSystemDirectoryA
// SHGetSpecialFolderLocation + SHGetPathFromIDListA (the location freed through the shell's
// allocator). On failure out is left exactly as it was.
bool SpecialFolder(int csidl, char* out);
enum SpecialFolderId : int {
  kCsidlPrograms = 0x02,
  kCsidlPersonal = 0x05,
  kCsidlStartup = 0x07,
  kCsidlStartMenu = 0x0B,
  kCsidlDesktopDirectory = 0x10,
  kCsidlFonts = 0x14,
  kCsidlAppData = 0x1A,
  kCsidlLocalAppData = 0x1C,
  kCsidlProfile = 0x28,
};

// Saves a shell link at linkPath (the shell-link object through IPersistFile, OLE started): target,
// working folder and arguments when not empty, the icon location when iconFile is not empty, the show
// command. storedPath (260) receives the name the object reports it stored under, or empty. Returns
// the save's result code: negative on failure.
int SaveShellLink(const char* target, const char* workingFolder, const char* arguments, const char* iconFile,
                  int iconIndex, int showCommand, const char* linkPath, char* storedPath);
// ShellExecuteA(no window, "open", path, no parameters, no folder, SW_SHOW): true above 32.
bool ShellOpen(const char* path);

// OLE (no-ops on the host).
void OleStart();
void OleStop();

}  // namespace kestrin
