// The host model of the registry: keys by full path in the machine, handles that remember their path.
#include <string.h>
#include <strings.h>

#include <iterator>

#include "platform/host/internal.h"

namespace kestrin {

using namespace host;

namespace {

// What a RegKey points at when it is not a predefined root. It holds the path rather than a
// pointer to the key, so a handle outlives the removal of its key and RegQuery then reports the
// key as not found.
struct OpenKey {
  std::string path;
  bool writable;
};

// Also the test for a predefined root. It has to come before a handle is cast to OpenKey, because
// a root is a plain constant with no object behind it.
const char* RootName(RegKey root) {
  switch (root) {
    case kHKeyClassesRoot:
      return "HKCR";
    case kHKeyCurrentUser:
      return "HKCU";
    case kHKeyLocalMachine:
      return "HKLM";
    case kHKeyUsers:
      return "HKU";
    default:
      return nullptr;
  }
}

// Full path of subkey under an open key or a root; empty when the handle is not valid.
std::string KeyPath(RegKey key, const char* subkey) {
  std::string base;
  if (const char* root = RootName(key))
    base = root;
  else if (key)
    base = reinterpret_cast<OpenKey*>(key)->path;
  else
    return "";
  std::string sub = subkey ? subkey : "";
  while (!sub.empty() && sub.back() == '\\') sub.pop_back();
  return sub.empty() ? base : base + "\\" + sub;
}

// The model's key path of subkey under a predefined root; empty for any other handle.
std::string RootedPath(RegKey root, const char* subkey) {
  // Unlike KeyPath this turns down opened handles, so RegRemoveKeyTree and RegValueAt work from
  // predefined roots only.
  const char* name = RootName(root);
  if (!name) return "";
  std::string sub = subkey ? subkey : "";
  return sub.empty() ? name : std::string(name) + "\\" + sub;
}

// The character after the base must be a backslash: "HKCU\App\Data" is below "HKCU\App", but
// "HKCU\Apple" is not.
bool IsBelowOrSame(const std::string& key, const std::string& base) {
  return key.size() >= base.size() && strncasecmp(key.c_str(), base.c_str(), base.size()) == 0 &&
         (key.size() == base.size() || key[base.size()] == '\\');
}

bool UnderMachine(const std::string& path) { return strncasecmp(path.c_str(), "HKLM", 4) == 0; }
bool UnderUser(const std::string& path) { return strncasecmp(path.c_str(), "HKCU", 4) == 0; }
bool Refused(const std::string& path) {
  return (M().refuseMachineKeyWrites && UnderMachine(path)) || (M().refuseUserKeyWrites && UnderUser(path));
}

// The caller owns the handle and gives it back through RegClose.
RegKey NewHandle(const std::string& path, bool writable) {
  return reinterpret_cast<RegKey>(new OpenKey{path, writable});
}

}  // namespace

int RegOpen(RegKey root, const char* subkey, uint32_t access, RegKey* out) {
  std::string path = KeyPath(root, subkey);
  if (path.empty()) return 6;  // ERROR_INVALID_HANDLE
  // A predefined root opened without a subkey succeeds even when the registry has no entry for it:
  // its path has no backslash, so both tests let it through.
  if (!M().registry.count(path) && !RootName(root)) return kErrorFileNotFound;
  if (!M().registry.count(path) && path.find('\\') != std::string::npos) return kErrorFileNotFound;
  bool writable = (access & 0x6) != 0;  // KEY_SET_VALUE | KEY_CREATE_SUB_KEY
  // Refusal is judged here, when the key is opened for writing; RegSet and RegRemoveValue later
  // look only at the handle's flag. Opening for reading still works.
  if (writable && Refused(path)) return kErrorAccessDenied;
  *out = NewHandle(path, writable);
  return 0;
}

int RegCreate(RegKey root, const char* subkey, RegKey* out) {
  std::string path = KeyPath(root, subkey);
  if (path.empty()) return 6;
  // Checked before anything is added, so a refused call leaves no parent keys behind.
  if (Refused(path)) return kErrorAccessDenied;
  // Creating a key creates the keys above it.
  for (size_t i = path.find('\\'); i != std::string::npos; i = path.find('\\', i + 1)) M().registry[path.substr(0, i)];
  // Indexing keeps an existing key and its values, so creating a key twice is harmless.
  M().registry[path];
  *out = NewHandle(path, true);
  return 0;
}

// A null name means the unnamed value. With null data the call only reports type and size, which
// lets a caller ask for the length first.
int RegQuery(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  std::string path = KeyPath(key, nullptr);
  auto k = M().registry.find(path);
  if (k == M().registry.end()) return kErrorFileNotFound;
  auto v = k->second.values.find(name ? name : "");
  if (v == k->second.values.end()) return kErrorFileNotFound;
  if (type) *type = v->second.type;
  uint32_t n = static_cast<uint32_t>(v->second.data.size());
  // Nothing is copied into a buffer that is too small. For a value of 5 bytes and *size 4, the
  // call returns 234 with *size set to 5.
  if (data && size && *size < n) {
    *size = n;
    return 234;  // ERROR_MORE_DATA
  }
  if (data && n) memcpy(data, v->second.data.data(), n);
  if (size) *size = n;
  return 0;
}

int RegSet(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
  if (!key || RootName(key)) return 6;
  OpenKey* k = reinterpret_cast<OpenKey*>(key);
  if (!k->writable) return kErrorAccessDenied;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  M().registry[k->path].values[name ? name : ""] = {type, std::vector<uint8_t>(p, p + size)};
  return 0;
}

int RegRemoveValue(RegKey key, const char* name) {
  if (!key || RootName(key)) return 6;
  OpenKey* k = reinterpret_cast<OpenKey*>(key);
  if (!k->writable) return kErrorAccessDenied;
  auto it = M().registry.find(k->path);
  // erase returns the number of values removed, so zero means that the name was not there.
  if (it == M().registry.end() || !it->second.values.erase(name ? name : "")) return kErrorFileNotFound;
  return 0;
}

// Null and predefined roots are ignored. Any other handle is freed and must not be used again.
void RegClose(RegKey key) {
  if (key && !RootName(key)) delete reinterpret_cast<OpenKey*>(key);
}

int RegRemoveKeyTree(RegKey root, const char* subkey) {
  if (!subkey || !subkey[0]) return 87;  // ERROR_INVALID_PARAMETER: never a root
  const std::string path = RootedPath(root, subkey);
  if (path.empty()) return 6;
  auto& registry = host::machine().registry;
  auto it = registry.find(path);
  if (it == registry.end()) return kErrorFileNotFound;
  if (host::machine().refuseMachineKeyWrites && strncasecmp(path.c_str(), "HKLM", 4) == 0) return kErrorAccessDenied;
  // The whole registry is scanned because the keys below need not follow directly: in an order
  // such as NoCaseLess, "A-1" sorts between "A" and "A\B". erase returns the next entry, which
  // keeps the loop valid.
  for (auto k = registry.begin(); k != registry.end();) {
    if (IsBelowOrSame(k->first, path))
      k = registry.erase(k);
    else
      ++k;
  }
  return 0;
}

// Lists values by position: callers count index up from 0 until false. *size is the data capacity
// on entry and the length on return, so it must be set again before each call.
bool RegValueAt(RegKey root, const char* subkey, uint32_t index, char* name, uint32_t nameCapacity, uint32_t* type,
                uint8_t* data, uint32_t* size) {
  const std::string path = RootedPath(root, subkey);
  auto& registry = host::machine().registry;
  auto it = registry.find(path);
  if (it == registry.end() || index >= it->second.values.size()) return false;
  auto v = it->second.values.begin();
  std::advance(v, index);
  // The name needs room for its terminator, so 4 characters take a capacity of 5. Both limits are
  // checked before anything is written, so a failed call leaves the outputs alone.
  if (v->first.size() + 1 > nameCapacity || v->second.data.size() > *size) return false;
  memcpy(name, v->first.c_str(), v->first.size() + 1);
  *type = v->second.type;
  *size = static_cast<uint32_t>(v->second.data.size());
  if (*size) memcpy(data, v->second.data.data(), *size);
  return true;
}

}  // namespace kestrin
