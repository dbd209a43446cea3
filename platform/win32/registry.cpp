// The registry as Win32 calls.
#include <windows.h>

// winuser.h maps MessageBox to MessageBoxA, which would rename our own function.
#undef MessageBox

#include "platform/win32/handles.h"

namespace kestrin {

using namespace win32;

namespace {

// The predefined roots are fixed values, not handles that were opened, and RegClose uses this test
// to leave them alone. Both ends of the range count.
bool IsRootKey(RegKey k) { return k >= kHKeyClassesRoot && k <= kHKeyUsers; }

// Bounds the recursion, since each level holds an open key and a 256-byte name buffer on the
// stack.
constexpr int kMaxKeyDepth = 64;

// Deletes from the leaves upwards, because the NT family refuses to delete a key that still has
// subkeys. At the depth limit the children are not listed and the delete is tried as the key
// stands.
LONG DeleteKeyTree(HKEY parent, const char* name, int depth) {
  HKEY key;
  LONG r = ::RegOpenKeyExA(parent, name, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE, &key);
  if (r != ERROR_SUCCESS) return r;
  if (depth < kMaxKeyDepth) {
    // A key name has at most 255 characters, so one always fits with its terminator.
    char child[256];
    for (;;) {
      DWORD n = sizeof child;
      // Always the first: each one taken is gone before the next is asked for.
      if (::RegEnumKeyExA(key, 0, child, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      // Going on after a failure would fetch the same first child again and never end.
      if (DeleteKeyTree(key, child, depth + 1) != ERROR_SUCCESS) break;
    }
  }
  ::RegCloseKey(key);
  // Tried even when a child could not be removed; the result of this call is what the caller sees.
  // The key's own handle is closed before it.
  return ::RegDeleteKeyA(parent, name);
}

}  // namespace

// Returns the Win32 error code, 0 for success. out is written only on success, and the caller
// closes the key with RegClose.
int RegOpen(RegKey root, const char* subkey, uint32_t access, RegKey* out) {
  HKEY key;
  LONG r = ::RegOpenKeyExA(K(root), subkey, 0, access, &key);
  if (r == ERROR_SUCCESS) *out = reinterpret_cast<RegKey>(key);
  return static_cast<int>(r);
}

// Opens the key when it exists and creates it otherwise. The disposition is dropped, so the caller
// cannot tell which happened.
int RegCreate(RegKey root, const char* subkey, RegKey* out) {
  HKEY key;
  DWORD disposition;
  LONG r = ::RegCreateKeyExA(K(root), subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                             &disposition);
  if (r == ERROR_SUCCESS) *out = reinterpret_cast<RegKey>(key);
  return static_cast<int>(r);
}

// size carries the capacity in and the byte count out. With data null it returns the size needed.
// When the buffer is too small, the code is ERROR_MORE_DATA and size again holds what is needed,
// which is why both outputs are written on failure too.
int RegQuery(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  DWORD t = 0, n = size ? *size : 0;
  LONG r = ::RegQueryValueExA(K(key), name, nullptr, &t, static_cast<BYTE*>(data), size ? &n : nullptr);
  if (type) *type = t;
  if (size) *size = n;
  return static_cast<int>(r);
}

int RegSet(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
  return static_cast<int>(::RegSetValueExA(K(key), name, 0, type, static_cast<const BYTE*>(data), size));
}

int RegRemoveValue(RegKey key, const char* name) { return static_cast<int>(::RegDeleteValueA(K(key), name)); }

void RegClose(RegKey key) {
  if (key && !IsRootKey(key)) ::RegCloseKey(K(key));
}

int RegRemoveKeyTree(RegKey root, const char* subkey) {
  if (!subkey || !subkey[0]) return ERROR_INVALID_PARAMETER;  // never the root itself
  return static_cast<int>(DeleteKeyTree(K(root), subkey, 0));
}

// Opens and closes the key on every call, so a caller walks the values by counting index up from
// 0. False means the end of the list, but also a missing key or a buffer too small. nameCapacity
// includes the terminator; type and size change only on success.
bool RegValueAt(RegKey root, const char* subkey, uint32_t index, char* name, uint32_t nameCapacity, uint32_t* type,
                uint8_t* data, uint32_t* size) {
  HKEY key;
  if (::RegOpenKeyExA(K(root), subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD nameLength = nameCapacity, t = 0, n = *size;
  LONG r = ::RegEnumValueA(key, index, name, &nameLength, nullptr, &t, data, &n);
  ::RegCloseKey(key);
  if (r != ERROR_SUCCESS) return false;
  *type = t;
  *size = n;
  return true;
}

}  // namespace kestrin
