// RunOnce values "ZvLaunch000" to "ZvLaunch099": commands that Windows runs once at the next log-on.
// The continuation after a restart and the postponed registrations draw their numbers from one counter
// for the whole process, so they never take each other's names.
#pragma once
#include <stdint.h>

namespace kestrin {

constexpr uint32_t kRunOnceNumbers = 100;

// The next number to try; every name tried uses one up, free or not.
extern uint32_t runOnceCounter;

enum RunOnceResult : int {
  kRunOnceStored = 0,
  kRunOnceNoKey = 1,   // the RunOnce key opens under neither HKEY_LOCAL_MACHINE nor HKEY_CURRENT_USER
  kRunOnceNoName = 2,  // every number up to 99 is taken or used up: nothing stored
  kRunOnceNotSet = 3,  // the value could not be written
};
// Stores command (REG_SZ, its length without the NUL) under the next free name of the RunOnce key of
// HKEY_LOCAL_MACHINE, else of HKEY_CURRENT_USER. With name, the value name used (12 bytes).
int AddRunOnceValue(const char* command, char* name = nullptr);

}  // namespace kestrin
