// The one simulated machine: its state, a fresh one for each test, and the mapping of Windows paths
// to host folders.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <sstream>

#include "platform/host/host.h"
#include "platform/host/uninstall.h"

namespace kestrin {

namespace host {

// Built on first use. Reset assigns into this same object, so references to the machine itself
// stay good across tests.
Machine& machine() {
  static Machine m;
  return m;
}

// Names that differ only in case count as equal, so a container ordered by this finds
// "HKLM\Software" under "hklm\software".
bool NoCaseLess::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

// Drops all earlier machine state before filling in the defaults. With an empty driveC, drive C
// stays unmapped and HostPath sends its paths to a place where nothing can be created. The
// uninstall model is separate and has its own reset.
void Reset(const std::string& driveC) {
  machine() = Machine{};
  Machine& m = machine();
  if (!driveC.empty()) m.drives['C'] = driveC;
  const std::string cv = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion";
  m.SetString(cv, "ProgramFilesDir", "C:\\Program Files");
  m.SetString(cv, "CommonFilesDir", "C:\\Program Files\\Common Files");
  // Indexing alone creates the key with no values, so that it can be opened although nothing is
  // stored in it.
  m.registry["HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"];
  m.registry["HKCU\\Software"];
  const std::string profile = "C:\\Users\\user";
  m.specialFolders = {
      {kCsidlPrograms, profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
      {kCsidlPersonal, profile + "\\Documents"},
      {kCsidlStartup, profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
      {kCsidlStartMenu, profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
      {kCsidlDesktopDirectory, profile + "\\Desktop"},
      {kCsidlFonts, "C:\\Windows\\Fonts"},
      {kCsidlAppData, profile + "\\AppData\\Roaming"},
      {kCsidlLocalAppData, profile + "\\AppData\\Local"},
      {kCsidlProfile, profile}};
}

namespace {
// The entry of dir whose name equals name without regard to case, or name itself.
std::string MatchEntry(const std::string& dir, const std::string& name) {
  struct stat st;
  // An exact name wins over entries that differ in case. lstat also accepts a symbolic link whose
  // target is gone.
  if (lstat((dir + "/" + name).c_str(), &st) == 0) return name;
  DIR* d = opendir(dir.c_str());
  // If the folder cannot be read, the caller's spelling is kept, which is also what a file about
  // to be created gets.
  if (!d) return name;
  std::string found = name;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}
}  // namespace

// With C mapped to /tmp/c holding a folder "Windows", the path "C:\windows\.\new.txt" becomes
// "/tmp/c/Windows/new.txt". Only backslashes separate parts. A path without a drive letter comes
// back unchanged, and a null path gives an empty string.
std::string HostPath(const char* path) {
  std::string p = path ? path : "";
#if defined(KESTRIN_WINDOWS_BUILDER)
  return p;  // kestrin.exe reads and writes the real machine's files: no drives to simulate
#endif
  if (p.size() >= 2 && p[1] == ':' && isalpha(static_cast<unsigned char>(p[0]))) {
    char drive = static_cast<char>(toupper(static_cast<unsigned char>(p[0])));
    auto it = machine().drives.find(drive);
    // An unmapped drive lies where nothing can be created, not even by root.
    std::string out =
        it == machine().drives.end() ? "/proc/kestrin-unmapped-drive-" + std::string(1, drive) : it->second;
    size_t i = 2;
    // A last part without a backslash ends at p.size(), which moves i to one past it and stops the
    // loop.
    while (i <= p.size()) {
      size_t j = p.find('\\', i);
      if (j == std::string::npos) j = p.size();
      std::string part = p.substr(i, j - i);
      if (!part.empty() && part != ".") {
        // Each part is looked up in the folder resolved so far, so case is corrected level by
        // level. Once a level is missing, the rest keeps the caller's spelling.
        std::string name = part == ".." ? part : MatchEntry(out, part);
        out += '/';
        out += name;
      }
      i = j + 1;
    }
    if (p.size() > 2 && p.back() == '\\') out += "/";
    return out;
  }
  return p;
}

void Machine::SetValue(const std::string& key, const std::string& name, uint32_t type,
                       const std::vector<uint8_t>& data) {
  // Adds the keys above this one: for "HKCU\A\B" these are "HKCU" and "HKCU\A". Keys already there
  // keep their values.
  for (size_t i = key.find('\\'); i != std::string::npos; i = key.find('\\', i + 1)) registry[key.substr(0, i)];
  registry[key].values[name] = {type, data};
}
void Machine::SetString(const std::string& key, const std::string& name, const std::string& value) {
  std::vector<uint8_t> d(value.begin(), value.end());
  // The terminating zero is part of the stored data, so "ab" takes three bytes. DumpRegistry takes
  // it off again.
  d.push_back(0);
  SetValue(key, name, kRegSz, d);
}
// Stored low byte first: 0x01020304 becomes 04 03 02 01.
void Machine::SetDword(const std::string& key, const std::string& name, uint32_t value) {
  SetValue(key, name, kRegDword,
           {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)});
}
// Null when the key or the value is absent. The pointer is into the registry, so it must not be
// kept past a removal of the value or a Reset.
const RegValue* Machine::Value(const std::string& key, const std::string& name) const {
  auto k = registry.find(key);
  if (k == registry.end()) return nullptr;
  auto v = k->second.values.find(name);
  return v == k->second.values.end() ? nullptr : &v->second;
}

// Writes one line per value, with "@" for the unnamed one; a key without values does not show up.
std::string Machine::DumpRegistry() const {
  std::ostringstream out;
  for (const auto& [path, key] : registry) {
    for (const auto& [name, v] : key.values) {
      out << path << "\\" << (name.empty() ? "@" : name) << " = ";
      // The test for empty data protects back(), and such a string is printed in the "type" form
      // instead. At most one trailing zero is dropped.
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

UninstallModel& uninstallModel() {
  static UninstallModel m;
  return m;
}

void ResetUninstallModel() { uninstallModel() = UninstallModel{}; }

}  // namespace host

}  // namespace kestrin
