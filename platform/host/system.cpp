// The host model of the Windows services beyond plain file I/O: attributes, folders, free space,
// the registry, INI files, version information, delayed moves, the clock.
#include <dirent.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/host/host.h"

namespace kestrin {

namespace {

host::Machine& M() { return host::machine(); }

uint32_t CopyOut(const std::string& s, char* out, uint32_t capacity) {
  if (capacity == 0) return 0;
  size_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
  memcpy(out, s.data(), n);
  out[n] = 0;
  return static_cast<uint32_t>(n);
}

char DriveOf(const char* path) {
  if (!path || !path[0] || path[1] != ':') return 0;
  return static_cast<char>(toupper(static_cast<unsigned char>(path[0])));
}

}  // namespace

// ---- File system ---------------------------------------------------------------------------------

uint32_t FileAttributes(const char* path) {
  std::string p = host::HostPath(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return kNoAttributes;
  if (S_ISDIR(st.st_mode)) return kAttrDirectory;
  return M().readOnly.count(p) ? kAttrReadOnly : kAttrNormal;
}

bool SetAttributes(const char* path, uint32_t attributes) {
  std::string p = host::HostPath(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    if (attributes & kAttrReadOnly)
      M().readOnly[p] = true;
    else
      M().readOnly.erase(p);
  }
  return true;
}

int RemoveFile(const char* path) {
  std::string p = host::HostPath(path);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return kErrorFileNotFound;
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  if (auto it = M().filesInUse.find(p); it != M().filesInUse.end()) return it->second;
  if (M().readOnly.count(p)) return kErrorAccessDenied;
  if (unlink(p.c_str()) != 0) return kErrorAccessDenied;
  return kErrorNone;
}

int RenameFile(const char* from, const char* to) {
  std::string a = host::HostPath(from), b = host::HostPath(to);
  struct stat st;
  if (stat(a.c_str(), &st) != 0) return kErrorFileNotFound;
  if (stat(b.c_str(), &st) == 0) return kErrorAlreadyExists;
  auto held = M().filesInUse.find(a);
  if (held != M().filesInUse.end() && held->second == kErrorSharingViolation) return kErrorSharingViolation;
  if (rename(a.c_str(), b.c_str()) != 0) return errno == ENOENT ? kErrorPathNotFound : kErrorAccessDenied;
  if (M().readOnly.erase(a)) M().readOnly[b] = true;
  if (held != M().filesInUse.end()) {
    int code = held->second;
    M().filesInUse.erase(held);
    M().filesInUse[b] = code;
  }
  return kErrorNone;
}

bool CreateFolder(const char* path) { return mkdir(host::HostPath(path).c_str(), 0755) == 0; }

bool SetWorkingFolder(const char* path) {
  if (!FolderExists(path)) return false;
  M().workingFolder = path;
  return true;
}

bool FindFileName(const char* pattern, char* name, uint32_t capacity) {
  std::string p = host::HostPath(pattern);
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return false;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  CopyOut(slash == std::string::npos ? p : p.substr(slash + 1), name, capacity);
  return true;
}

uint32_t FullPathName(const char* path, char* out, uint32_t capacity) {
  std::string p = path ? path : "";
  if (p.empty()) return 0;
  std::string full;
  if (p.size() >= 2 && p[1] == ':') {
    full = p;
  } else if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    full = p;
  } else if (p[0] == '\\') {
    full = M().workingFolder.substr(0, 2) + p;
  } else {
    full = M().workingFolder;
    if (!full.empty() && full.back() != '\\') full += '\\';
    full += p;
  }
  if (full.size() + 1 > capacity) return static_cast<uint32_t>(full.size() + 1);
  return CopyOut(full, out, capacity);
}

// The model keeps no 8.3 names: a path's short form is the path itself.
uint32_t ShortPathName(const char* path, char* out, uint32_t capacity) {
  if (!PathExists(path)) return 0;
  return CopyOut(path, out, capacity);
}

uint32_t TempFolder(char* out, uint32_t capacity) { return CopyOut(M().tempFolder, out, capacity); }

bool DiskFreeBytes(const char* root, bool* queryExists, uint64_t* availableToCaller) {
  host::DiskSpace d = M().disks[DriveOf(root)];
  *queryExists = d.extendedQuery;
  if (!d.extendedQuery || !d.known || !DriveOf(root)) return false;
  *availableToCaller = d.freeBytes;
  return true;
}

bool DiskGeometry(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector, uint32_t* freeClusters) {
  host::DiskSpace d = M().disks[DriveOf(root)];
  if (!d.known || !DriveOf(root)) return false;
  *sectorsPerCluster = d.sectorsPerCluster;
  *bytesPerSector = d.bytesPerSector;
  uint64_t clusters = d.freeBytes / (uint64_t{d.sectorsPerCluster} * d.bytesPerSector);
  *freeClusters = clusters > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(clusters);
  return true;
}

// ---- Delayed moves, folders, clock ---------------------------------------------------------------

bool MoveFileDelayed(const char* source, const char* target, uint32_t flags) {
  if (M().refuseDelayedMoves || !(flags & kMoveDelayUntilReboot)) return false;
  M().delayedMoves.push_back({source ? source : "", target ? target : "", flags});
  return true;
}

uint32_t WindowsFolder(char* out, uint32_t capacity) { return CopyOut(M().windowsFolder, out, capacity); }
uint32_t SystemFolder(char* out, uint32_t capacity) { return CopyOut(M().systemFolder, out, capacity); }

bool SpecialFolder(int csidl, char* out) {
  auto it = M().specialFolders.find(csidl);
  if (it == M().specialFolders.end()) return false;
  CopyOut(it->second, out, 260);
  return true;
}

void LocalDate(int* year, int* month, int* day) {
  *year = M().year;
  *month = M().month;
  *day = M().day;
}

void PumpWaitingMessages() { ++M().pumps; }

uint32_t TickCount() { return M().ticks += M().tickStep; }

// ---- Registry ------------------------------------------------------------------------------------

namespace {

struct OpenKey {
  std::string path;
  bool writable;
};

const char* RootName(RegKey root) {
  switch (root) {
    case kHKeyClassesRoot: return "HKCR";
    case kHKeyCurrentUser: return "HKCU";
    case kHKeyLocalMachine: return "HKLM";
    case kHKeyUsers: return "HKU";
    default: return nullptr;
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

bool UnderMachine(const std::string& path) { return strncasecmp(path.c_str(), "HKLM", 4) == 0; }

RegKey NewHandle(const std::string& path, bool writable) {
  return reinterpret_cast<RegKey>(new OpenKey{path, writable});
}

}  // namespace

int RegOpen(RegKey root, const char* subkey, uint32_t access, RegKey* out) {
  std::string path = KeyPath(root, subkey);
  if (path.empty()) return 6;  // ERROR_INVALID_HANDLE
  if (!M().registry.count(path) && !RootName(root)) return kErrorFileNotFound;
  if (!M().registry.count(path) && path.find('\\') != std::string::npos) return kErrorFileNotFound;
  bool writable = (access & 0x6) != 0;  // KEY_SET_VALUE | KEY_CREATE_SUB_KEY
  if (writable && M().refuseMachineKeyWrites && UnderMachine(path)) return kErrorAccessDenied;
  *out = NewHandle(path, writable);
  return 0;
}

int RegCreate(RegKey root, const char* subkey, RegKey* out) {
  std::string path = KeyPath(root, subkey);
  if (path.empty()) return 6;
  if (M().refuseMachineKeyWrites && UnderMachine(path)) return kErrorAccessDenied;
  // Creating a key creates the keys above it.
  for (size_t i = path.find('\\'); i != std::string::npos; i = path.find('\\', i + 1)) M().registry[path.substr(0, i)];
  M().registry[path];
  *out = NewHandle(path, true);
  return 0;
}

int RegQuery(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  std::string path = KeyPath(key, nullptr);
  auto k = M().registry.find(path);
  if (k == M().registry.end()) return kErrorFileNotFound;
  auto v = k->second.values.find(name ? name : "");
  if (v == k->second.values.end()) return kErrorFileNotFound;
  if (type) *type = v->second.type;
  uint32_t n = static_cast<uint32_t>(v->second.data.size());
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
  if (it == M().registry.end() || !it->second.values.erase(name ? name : "")) return kErrorFileNotFound;
  return 0;
}

void RegClose(RegKey key) {
  if (key && !RootName(key)) delete reinterpret_cast<OpenKey*>(key);
}

namespace host {

void Machine::SetValue(const std::string& key, const std::string& name, uint32_t type,
                       const std::vector<uint8_t>& data) {
  for (size_t i = key.find('\\'); i != std::string::npos; i = key.find('\\', i + 1)) registry[key.substr(0, i)];
  registry[key].values[name] = {type, data};
}
void Machine::SetString(const std::string& key, const std::string& name, const std::string& value) {
  std::vector<uint8_t> d(value.begin(), value.end());
  d.push_back(0);
  SetValue(key, name, kRegSz, d);
}
void Machine::SetDword(const std::string& key, const std::string& name, uint32_t value) {
  SetValue(key, name, kRegDword,
           {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)});
}
const RegValue* Machine::Value(const std::string& key, const std::string& name) const {
  auto k = registry.find(key);
  if (k == registry.end()) return nullptr;
  auto v = k->second.values.find(name);
  return v == k->second.values.end() ? nullptr : &v->second;
}

std::string Machine::DumpRegistry() const {
  std::ostringstream out;
  for (const auto& [path, key] : registry) {
    for (const auto& [name, v] : key.values) {
      out << path << "\\" << (name.empty() ? "@" : name) << " = ";
      if ((v.type == kRegSz || v.type == kRegExpandSz) && !v.data.empty())
        out << "sz:" << std::string(v.data.begin(), v.data.end() - (v.data.back() == 0 ? 1 : 0));
      else if (v.type == kRegDword && v.data.size() == 4)
        out << "dword:" << (v.data[0] | v.data[1] << 8 | v.data[2] << 16 | static_cast<uint32_t>(v.data[3]) << 24);
      else
        out << "type" << v.type << ":" << v.data.size() << " bytes";
      out << "\n";
    }
  }
  return out.str();
}

}  // namespace host

// ---- INI files -----------------------------------------------------------------------------------

namespace {

std::vector<std::string> ReadLines(const std::string& hostPath) {
  std::vector<std::string> lines;
  std::ifstream f(hostPath, std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool IsSection(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t[0] != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  *name = Trim(t.substr(1, close - 1));
  return true;
}

}  // namespace

uint32_t IniRead(const char* section, const char* key, const char* fallback, char* out, uint32_t capacity,
                 const char* file) {
  std::string value = fallback ? fallback : "";
  std::string current;
  bool inSection = false;
  for (const std::string& line : ReadLines(host::HostPath(file))) {
    std::string name;
    if (IsSection(line, &name)) {
      inSection = strcasecmp(name.c_str(), section) == 0;
      continue;
    }
    size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    if (strcasecmp(Trim(line.substr(0, eq)).c_str(), key) == 0) {
      value = Trim(line.substr(eq + 1));
      if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
      break;
    }
  }
  return CopyOut(value, out, capacity);
}

bool IniWrite(const char* section, const char* key, const char* value, const char* file) {
  if (!section) return true;  // flushing: the model writes through
  std::string path = host::HostPath(file);
  // Lines before the first section, then each section with its lines.
  struct Section {
    std::string header;
    std::string name;
    std::vector<std::string> lines;
  };
  std::vector<Section> sections(1);
  for (const std::string& line : ReadLines(path)) {
    std::string name;
    if (IsSection(line, &name))
      sections.push_back({line, name, {}});
    else
      sections.back().lines.push_back(line);
  }
  Section* target = nullptr;
  for (size_t i = 1; i < sections.size(); ++i)
    if (strcasecmp(sections[i].name.c_str(), section) == 0) target = &sections[i];
  if (!key) {  // a null key removes the section
    if (target) target->header = "\n", target->lines.clear();
  } else {
    if (!target && value) {
      sections.push_back({"[" + std::string(section) + "]", section, {}});
      target = &sections.back();
    }
    if (target) {
      bool replaced = false;
      for (auto it = target->lines.begin(); it != target->lines.end(); ++it) {
        size_t eq = it->find('=');
        if (eq == std::string::npos || strcasecmp(Trim(it->substr(0, eq)).c_str(), key) != 0) continue;
        if (value)
          *it = std::string(key) + "=" + value;
        else
          target->lines.erase(it);
        replaced = true;
        break;
      }
      if (!replaced && value) target->lines.push_back(std::string(key) + "=" + value);
    }
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  for (const Section& sec : sections) {
    if (sec.header == "\n") continue;
    if (!sec.header.empty()) f << sec.header << "\r\n";
    for (const std::string& line : sec.lines) f << line << "\r\n";
  }
  return static_cast<bool>(f);
}

// ---- Version information -------------------------------------------------------------------------

bool QueryFileVersion(const char* path, FileVersionInfo* out) {
  auto it = M().fileVersions.find(host::HostPath(path));
  if (it == M().fileVersions.end()) return false;
  *out = it->second;
  return true;
}

uint32_t FindSharedFileFolder(const char*, const char*, const char*, char* destFolder) {
  CopyOut(M().verFindFileFolder.empty() ? M().systemFolder : M().verFindFileFolder, destFolder, 260);
  return M().verFindFileFlags;
}

}  // namespace kestrin
