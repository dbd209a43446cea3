// The host layer's model of one Windows machine, for tests and the inspector. Paths with a drive
// letter map to host folders; any other path is taken as a host path as it stands.
#pragma once
#include <stdint.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kestrin::host {

struct MessageBoxCall {
  std::string text;
  std::string caption;
  uint32_t type;
  bool hadOwner;
};

// Case-insensitive ordering, as Windows compares registry and file names.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct RegValue {
  uint32_t type;
  std::vector<uint8_t> data;
};
struct RegKeyData {
  std::map<std::string, RegValue, NoCaseLess> values;
};

struct DiskSpace {
  uint64_t freeBytes = uint64_t{10} << 30;
  uint32_t sectorsPerCluster = 8, bytesPerSector = 512;
  bool extendedQuery = true;  // GetDiskFreeSpaceExA exists
  bool known = true;          // the queries succeed
};

struct DelayedMove {
  std::string source, target;  // as the program spelled them; target empty for a deletion
  uint32_t flags;
};

// Handles this program holds on a file through the platform, by kind.
struct OpenCount {
  int readers = 0, writers = 0;
};

struct Machine {
  std::map<char, std::string> drives;        // 'C' -> host folder
  std::map<char, uint32_t> driveTypes;       // absent: fixed
  std::string modulePath = "C:\\setup.exe";  // what GetModuleFileNameA answers
  OsVersion version{2, 6, 1, 7601};          // Windows 7 unless a test says otherwise
  bool versionFails = false;
  int screenWidth = 1024, screenHeight = 768;
  // Message boxes are answered from this queue (front first); when it is empty, with defaultAnswer.
  std::deque<int> answers;
  int defaultAnswer = 1;
  std::vector<MessageBoxCall> messageBoxes;
  // Allocation faults: request number failAllocationAt (1-based since the last reset) fails, and so
  // does its retry after compacting when failRetryToo; 0 = none.
  uint64_t allocations = 0;
  uint64_t failAllocationAt = 0;
  bool failRetryToo = true;
  uint64_t compactions = 0;
  // Largest block the model hands out, like the address space of a 32-bit process.
  uint64_t allocationLimit = uint64_t{1} << 30;
  // Restarts of Windows asked for (recorded, not performed).
  int restarts = 0;

  // Registry: full key paths ("HKLM\\Software\\X") to their values. Reset() fills the folder values
  // a Windows installation has.
  std::map<std::string, RegKeyData, NoCaseLess> registry;
  bool refuseMachineKeyWrites = false;  // writes under HKEY_LOCAL_MACHINE are denied
  bool refuseUserKeyWrites = false;     // and under HKEY_CURRENT_USER

  std::string windowsFolder = "C:\\Windows", systemFolder = "C:\\Windows\\System32", tempFolder = "C:\\Temp\\";
  std::map<int, std::string> specialFolders;  // CSIDL -> path; a missing id fails
  std::string workingFolder = "C:\\";
  std::map<char, DiskSpace> disks;  // a drive not listed has the defaults

  // Files held open by other programs, by host path: the error that deleting them gives (32 for a
  // file open without delete sharing, 5 for a loaded image, which can still be renamed).
  std::map<std::string, int> filesInUse;
  // Files this program holds open through the platform, by host path: as on Windows, none of them
  // can be removed or renamed meanwhile, and a file being written cannot be opened again.
  std::map<std::string, OpenCount> openFiles;
  std::map<std::string, bool> readOnly;  // read-only attribute by host path (root ignores mode bits)
  int64_t writeBudget = -1;              // free bytes of every drive, as writes and removals change them; -1 unlimited

  std::vector<DelayedMove> delayedMoves;
  bool refuseDelayedMoves = false;
  std::map<std::string, FileVersionInfo> fileVersions;  // by host path
  uint32_t verFindFileFlags = 0;
  std::string verFindFileFolder;  // empty: the system folder
  int year = 2026, month = 12, day = 18;
  int pumps = 0;
  // The clock: every reading moves it on by tickStep milliseconds.
  uint32_t ticks = 0, tickStep = 16;

  // The registry as text, one "KEY\\name = type:value" line per value, for assertions.
  std::string DumpRegistry() const;
  // Sets a value directly (test set-up); creates the key.
  void SetValue(const std::string& key, const std::string& name, uint32_t type, const std::vector<uint8_t>& data);
  void SetString(const std::string& key, const std::string& name, const std::string& value);
  void SetDword(const std::string& key, const std::string& name, uint32_t value);
  // nullptr when the key or value does not exist.
  const RegValue* Value(const std::string& key, const std::string& name) const;
};

// The one machine; Reset() gives a fresh one with drive C: at the given host folder.
Machine& machine();
void Reset(const std::string& driveC = "");
// The host path of a path as the setup program spells it. Components are matched without regard to
// case, as on Windows; components that do not exist yet keep the spelling given.
std::string HostPath(const char* path);

}  // namespace kestrin::host
