// INI files as Win32 calls.
#include <windows.h>

// winuser.h maps MessageBox to MessageBoxA, which would rename our own function.
#undef MessageBox

#include "platform/win32/handles.h"

namespace kestrin {

using namespace win32;

uint32_t IniRead(const char* section, const char* key, const char* fallback, char* out, uint32_t capacity,
                 const char* file) {
  return ::GetPrivateProfileStringA(section, key, fallback, out, capacity, file);
}

bool IniWrite(const char* section, const char* key, const char* value, const char* file) {
  return ::WritePrivateProfileStringA(section, key, value, file) != 0;
}

}  // namespace kestrin
