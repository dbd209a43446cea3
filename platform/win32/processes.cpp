// This process, the programs it starts, and restarting Windows, as Win32 calls.
#include <windows.h>

// winuser.h maps MessageBox to MessageBoxA, which would rename our own function.
#undef MessageBox

#include "platform/win32/handles.h"

namespace kestrin {

using namespace win32;

// Returns the length without the terminator, or 0 with an empty string in buffer. Capacity 0 is
// turned away first because the failure path writes buffer[0].
uint32_t ModulePath(char* buffer, uint32_t capacity) {
  if (capacity == 0) return 0;
  DWORD n = ::GetModuleFileNameA(nullptr, buffer, capacity);
  // A cut path names some other file; older systems do not even terminate it.
  if (n == 0 || n >= capacity) {
    buffer[0] = 0;
    return 0;
  }
  return n;
}

// GetCurrentProcess gives a pseudo handle that means "this process" to whoever uses it, so a child
// needs a real one. The duplicate is inheritable and allows nothing but waiting. The caller owns
// it; 0 means failure.
uintptr_t InheritableProcessHandle() {
  HANDLE self = ::GetCurrentProcess(), h = nullptr;
  if (!::DuplicateHandle(self, self, self, &h, SYNCHRONIZE, TRUE, 0)) return 0;
  return reinterpret_cast<uintptr_t>(h);
}

// Starts the program and does not wait for it. CreateProcessA takes a writable command line, hence
// the copy; the longest accepted is 3 * 260 - 1 = 779 characters, and a longer one is refused.
bool StartProgram(const char* program, const char* commandLine, const char* workingFolder) {
  char line[3 * MAX_PATH];
  uint32_t n = 0;
  for (; commandLine[n]; ++n) {
    if (n + 1 >= sizeof line) return false;
    line[n] = commandLine[n];
  }
  line[n] = 0;
  STARTUPINFOA startup;
  ::ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  // Handles are inherited, so the value from InheritableProcessHandle is valid in the child as
  // well.
  if (!::CreateProcessA(program, line, nullptr, nullptr, TRUE, 0, nullptr, workingFolder, &startup, &process))
    return false;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

// Closes the handle whether or not the process ended, so a handle can be waited on only once.
// False covers a timeout as well as a failed wait.
bool WaitForProcessEnd(uintptr_t handle, uint32_t milliseconds) {
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  bool ended = ::WaitForSingleObject(h, milliseconds) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

void PauseMilliseconds(uint32_t milliseconds) { ::Sleep(milliseconds); }

// On the NT family a process holds the shutdown privilege disabled, and ExitWindowsEx is refused
// until it is enabled in the process token. The other family has no such privileges and goes
// straight to the call.
void RestartWindows(bool isNT) {
  if (isNT) {
    HANDLE token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ::LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid);
    ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    ::CloseHandle(token);
  }
  ::ExitWindowsEx(EWX_REBOOT, 0);
}

}  // namespace kestrin

namespace kestrin {

// Like StartProgram, but an empty working folder counts as none given, and the caller may wait.
// True means the program was started; its exit code is not reported even after a wait.
bool RunProcess(const char* program, const char* commandLine, const char* workingFolder, bool wait) {
  char line[3 * MAX_PATH];
  uint32_t n = 0;
  for (; commandLine[n]; ++n) {
    if (n + 1 >= sizeof line) return false;  // refused whole rather than started cut
    line[n] = commandLine[n];
  }
  line[n] = 0;
  STARTUPINFOA startup;
  ::ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!::CreateProcessA(program, line, nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr,
                        workingFolder && workingFolder[0] ? workingFolder : nullptr, &startup, &process))
    return false;
  ::CloseHandle(process.hThread);
  // Looking at the queue without removing anything shows the system that this thread still
  // responds, so its windows are not marked as hung during a long wait.
  if (wait) {
    DWORD code = STILL_ACTIVE;
    MSG message;
    // No message is dispatched meanwhile; the short wait spares the processor a busy loop.
    while (::GetExitCodeProcess(process.hProcess, &code) && code == STILL_ACTIVE) {
      ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
      ::WaitForSingleObject(process.hProcess, 50);
    }
  }
  ::CloseHandle(process.hProcess);
  return true;
}

// WinExec reports success with a value above 31; smaller values are error codes. It does not wait
// for the program to end.
bool RunCommandLine(const char* commandLine, int showCommand) {
  return ::WinExec(commandLine, static_cast<UINT>(showCommand)) > 31;
}

}  // namespace kestrin
