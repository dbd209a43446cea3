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

struct Machine {
  std::map<char, std::string> drives;           // 'C' -> host folder
  std::map<char, uint32_t> driveTypes;          // absent: fixed
  std::string modulePath = "C:\\setup.exe";     // what GetModuleFileNameA answers
  OsVersion version{2, 6, 1, 7601};             // Windows 7 unless a test says otherwise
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
};

// The one machine; Reset() gives a fresh one with drive C: at the given host folder.
Machine& machine();
void Reset(const std::string& driveC = "");
// The host path of a path as the setup program spells it.
std::string HostPath(const char* path);

}  // namespace kestrin::host
