// This process and the programs it starts: its own path, starting and waiting, pausing, and
// restarting Windows.
#pragma once
#include <stdint.h>

namespace kestrin {

// GetModuleFileNameA(NULL, ...): the running program's path; returns its length (0 on failure).
uint32_t ModulePath(char* buffer, uint32_t capacity);
// A handle of this process that a program started by StartProgram inherits (waitable), or 0.
uintptr_t InheritableProcessHandle();
// CreateProcessA with the program named by its full path (never looked up on the search path),
// inheriting handles, in workingFolder; the new process runs on its own.
bool StartProgram(const char* program, const char* commandLine, const char* workingFolder);
// True when the process handle was signalled within the time; the handle is closed.
bool WaitForProcessEnd(uintptr_t handle, uint32_t milliseconds);
// CreateProcessA with the program by its full path as the application name (never the search path),
// handles inherited, NORMAL_PRIORITY_CLASS, in workingFolder (null or empty: the current folder). With
// wait, returns once the program has ended, polling without dispatching any message.
bool RunProcess(const char* program, const char* commandLine, const char* workingFolder, bool wait);
// WinExec(commandLine, showCommand): true when it started (above 31).
bool RunCommandLine(const char* commandLine, int showCommand);
void PauseMilliseconds(uint32_t milliseconds);

// ExitWindowsEx(EWX_REBOOT, 0); on NT first enables SeShutdownPrivilege, and when the process token
// cannot be opened Windows is not restarted. The results of the privilege calls are not tested.
void RestartWindows(bool isNT);

}  // namespace kestrin
