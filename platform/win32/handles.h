// Conversions between the platform's opaque handles and Win32's, and small helpers the Win32 files
// share. Included by platform/win32 only, after <windows.h>.
#pragma once
#include "platform/platform.h"

namespace kestrin::win32 {

inline HANDLE H(File f) { return reinterpret_cast<HANDLE>(f); }
inline File Wrap(HANDLE h) { return reinterpret_cast<File>(h); }
inline HKEY K(RegKey k) { return reinterpret_cast<HKEY>(k); }

// Copies a terminated name into out (capacity bytes), cut to fit.
inline void CopyName(char* out, const char* name, uint32_t capacity) {
  uint32_t i = 0;
  if (capacity == 0) return;
  for (; name[i] && i + 1 < capacity; ++i) out[i] = name[i];
  out[i] = 0;
}

}  // namespace kestrin::win32
