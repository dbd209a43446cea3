// The system as a whole: its version, its code page, the screen, the clock.
#pragma once
#include <stdint.h>

namespace kestrin {

struct OsVersion {
  uint32_t platformId;  // 1 = 9x, 2 = NT
  uint32_t major, minor, build;
};
// GetVersionExA with an OSVERSIONINFOA of 148 bytes; false when it fails.
bool QueryOsVersion(OsVersion* out);

// MultiByteToWideChar from the ANSI code page: the UTF-16 units written without the terminator (0 on
// failure or when they do not fit).
uint32_t AnsiToWide(const char* text, uint16_t* out, uint32_t capacity);

int ScreenWidth();   // SM_CXSCREEN
int ScreenHeight();  // SM_CYSCREEN

void LocalDate(int* year, int* month, int* day);
uint32_t TickCount();  // GetTickCount: milliseconds, wrapping

}  // namespace kestrin
