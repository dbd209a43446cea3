// The registry: keys and values, enumeration, and removing whole key trees.
#pragma once
#include <stdint.h>

#include "platform/errors.h"

namespace kestrin {

typedef uintptr_t RegKey;  // an open key, or one of the predefined roots below
constexpr RegKey kHKeyClassesRoot = 0x80000000u, kHKeyCurrentUser = 0x80000001u, kHKeyLocalMachine = 0x80000002u,
                 kHKeyUsers = 0x80000003u;
constexpr uint32_t kKeyRead = 0x20019, kKeyAllAccess = 0xF003F;
enum RegType : uint32_t { kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7 };
// Results are system error codes: 0 success.
int RegOpen(RegKey root, const char* subkey, uint32_t access, RegKey* out);
int RegCreate(RegKey root, const char* subkey, RegKey* out);  // opens or creates, full access
// size: in, the capacity of data; out, the size of the value. A too small buffer fails (234).
int RegQuery(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size);
int RegSet(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size);
int RegRemoveValue(RegKey key, const char* name);  // RegDeleteValueA
void RegClose(RegKey key);
// The key with everything below it; 0 success, 2 the key does not exist, else the system error.
int RegRemoveKeyTree(RegKey root, const char* subkey);
// The value at index of the key root\subkey (RegEnumValueA): its name, type and up to *size bytes of
// data (*size gets the length). False past the last value, when the key does not open, or when the
// name or data do not fit.
bool RegValueAt(RegKey root, const char* subkey, uint32_t index, char* name, uint32_t nameCapacity, uint32_t* type,
                uint8_t* data, uint32_t* size);

}  // namespace kestrin
