// The system as a whole: its version, the screen, the clock.
#pragma once
#include <stdint.h>

namespace kestrin {

struct OsVersion {
  uint32_t platformId;  // 1 = 9x, 2 = NT
  uint32_t major, minor, build;
};
// GetVersionExA with an OSVERSIONINFOA of 148 bytes; false when it fails.
bool QueryOsVersion(OsVersion* out);

int ScreenWidth();   // SM_CXSCREEN
int ScreenHeight();  // SM_CYSCREEN

void LocalDate(int* year, int* month, int* day);
uint32_t TickCount();  // GetTickCount: milliseconds, wrapping

}  // namespace kestrin
