// What the platform operations promise, written once and run against both layers: the host model
// (host_main.cpp) and the real Win32 layer under Wine (win32_main.cpp). A side supplies what only it
// can observe; everything else is the same code with the same expectations.
#pragma once
#include <stdint.h>

namespace kestrin::contract {

struct Side {
  const char* name;
  // Writes one line of the report.
  void (*print)(const char* line);
  // True when a move at the next start from source to target (null: a deletion) is on record, with
  // the replace flag given.
  bool (*delayedMoveRecorded)(const char* source, const char* target, bool replaceExisting);
};

// Runs every case in workFolder (a Windows path on a fixed drive, created when missing); returns the
// number of failed checks.
int RunAll(const char* workFolder, const Side& side);

}  // namespace kestrin::contract
