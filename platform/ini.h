// INI files.
#pragma once
#include <stdint.h>

namespace kestrin {

// GetPrivateProfileStringA: the length copied (0 when nothing, the default included, was copied).
uint32_t IniRead(const char* section, const char* key, const char* fallback, char* out, uint32_t capacity,
                 const char* file);
// WritePrivateProfileStringA; a null section with null key and value flushes the file.
bool IniWrite(const char* section, const char* key, const char* value, const char* file);

}  // namespace kestrin
