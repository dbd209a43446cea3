// The host model of processes: programs are recorded, not started; waits and pauses are counted.
#include <string.h>

#include "platform/host/internal.h"

namespace kestrin {

using namespace host;

// Copies at most capacity - 1 characters and terminates them: with capacity 4, "C:\a.exe" gives
// "C:\" and returns 3. A capacity of 0 leaves the buffer untouched.
uint32_t ModulePath(char* buffer, uint32_t capacity) {
  const std::string& p = host::machine().modulePath;
  if (capacity == 0) return 0;
  size_t n = p.size() < capacity - 1 ? p.size() : capacity - 1;
  memcpy(buffer, p.data(), n);
  buffer[n] = 0;
  return static_cast<uint32_t>(n);
}

uintptr_t InheritableProcessHandle() { return 0x1F4; }

// A refused start is not recorded, so the list holds only starts that succeeded.
bool StartProgram(const char* program, const char* commandLine, const char* workingFolder) {
  if (U().refuseStart) return false;
  U().started.push_back({program, commandLine, workingFolder ? workingFolder : ""});
  return true;
}

// Returns at once as if the process had ended; the timeout is only noted.
bool WaitForProcessEnd(uintptr_t, uint32_t milliseconds) {
  U().waits.push_back(milliseconds);
  return true;
}

void PauseMilliseconds(uint32_t milliseconds) { U().paused += milliseconds; }

void RestartWindows(bool) { ++host::machine().restarts; }

}  // namespace kestrin

namespace kestrin {

// missingPrograms is searched for the program exactly as passed, without mapping it to a host
// path. The wait flag is recorded, not acted on.
bool RunProcess(const char* program, const char* commandLine, const char* workingFolder, bool wait) {
  if (host::U().refuseStart || host::U().missingPrograms.count(program)) return false;
  host::U().processes.push_back({program, commandLine, workingFolder ? workingFolder : "", wait});
  return true;
}

bool RunCommandLine(const char* commandLine, int) {
  host::U().commandLines.push_back(commandLine);
  return true;
}

}  // namespace kestrin
