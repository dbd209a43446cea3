/*
 * Turns the state of a Wine prefix into sorted maps of text, so that comparing two runs comes down
 * to comparing strings. TakeSnapshot walks the drives first, then has `reg` export two registry
 * roots into a temporary host folder, narrows the UTF-16 text and parses it into keys and value
 * lines. An error recorded on the way is reported by Differences as a line of its own, so such a
 * snapshot never compares as equal. ExportedLines takes a separate route: it converts with iconv
 * and reports failures straight to the running test.
 */
#include "tests/win32/prefix_snapshot.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace kestrin::wine {

namespace fs = std::filesystem;

namespace {

// Files up to this size are compared by contents as well; larger ones (the system's libraries) by size,
// time and mode, which a rename aside and back keeps and any rewrite changes.
constexpr uintmax_t kHashedSize = 64u << 10;

uint64_t Fnv1a(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  // Taking each byte as unsigned char keeps 0x80 and above at 128 to 255, with no sign extension
  // into the upper bits; the product wraps modulo 2^64.
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Gives an empty string, not an error, for a file that cannot be opened.
std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void WalkDrive(const Drive& drive, PrefixSnapshot* snap) {
  std::error_code ec;
  const fs::path root = fs::path(drive.hostRoot);
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  if (ec) {
    snap->error = "cannot walk " + drive.hostRoot + ": " + ec.message();
    return;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      snap->error = "walking " + drive.hostRoot + ": " + ec.message();
      return;
    }
    const fs::path& p = it->path();
    std::string rel = fs::relative(p, root, ec).string();
    // Names are stored in Windows form: "windows/system32" below drive C becomes
    // "C:\windows\system32".
    for (char& c : rel)
      if (c == '/') c = '\\';
    std::string name = std::string(1, drive.letter) + ":\\" + rel;
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) continue;  // gone while walking: what remains is compared
    if (S_ISLNK(st.st_mode)) {
      // A link is described by where it points, not by what its target holds.
      snap->files[name] = "link " + fs::read_symlink(p, ec).string();
      it.disable_recursion_pending();
    } else if (S_ISDIR(st.st_mode)) {
      // A folder's own time changes with every entry made and removed in it: only its presence counts.
      snap->files[name] = "dir";
    } else {
      // This text is only compared for equality, so its form is free: the mode is printed in
      // decimal (0644 appears as 420) and the nanoseconds are not padded.
      std::string d = "file " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                      std::to_string(st.st_mtim.tv_nsec) + " mode " + std::to_string(st.st_mode & 07777);
      // The limit is inclusive: a file of 65,536 bytes is hashed, one of 65,537 is not.
      if (static_cast<uintmax_t>(st.st_size) <= kHashedSize) d += " hash " + std::to_string(Fnv1a(ReadAll(p)));
      snap->files[name] = d;
    }
  }
}

// `reg export` writes UTF-16LE with a BOM; the keys and values that matter here are ASCII.
std::string Utf16ToNarrow(const std::string& raw) {
  std::string out;
  // Starts behind the byte-order mark when there is one; input shorter than two bytes gives an
  // empty string.
  size_t i = raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF ? 2 : 0;
  for (; i + 1 < raw.size(); i += 2) {
    unsigned v = static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8);
    if (v < 0x80) {
      out.push_back(static_cast<char>(v));
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\u%04X", v);
      out += hex;
    }
  }
  return out;
}

// Splits an export into keys and their value lines; continued lines ("\\" at the end) are joined.
void ParseExport(const std::string& text, PrefixSnapshot* snap) {
  std::istringstream in(text);
  std::string line, current, pending;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The previous line ended in a backslash: append this one without its indent, so
    // `"A"=hex:01,\` and `  02` become `"A"=hex:01,02`. The joined line may itself end in a
    // backslash and go round again.
    if (!pending.empty()) {
      size_t start = line.find_first_not_of(' ');
      line = pending + (start == std::string::npos ? "" : line.substr(start));
      pending.clear();
    }
    if (!line.empty() && line.back() == '\\' && !current.empty() && line[0] != '[') {
      pending = line.substr(0, line.size() - 1);
      continue;
    }
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      // Indexing alone creates the entry, so a key without values is still recorded and its
      // removal can be noticed.
      snap->keys[current];
    } else if (!line.empty() && !current.empty()) {
      // Lines before the first key, such as the export's header, are dropped because current is
      // still empty.
      snap->keys[current].push_back(line);
    }
  }
}

// Relies on Wine's drive Z: standing for the host's root: "/tmp/a.reg" becomes "Z:\tmp\a.reg".
std::string WindowsFormOfHostPath(const std::string& host) {
  std::string w = "Z:" + host;
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}

// Keys that Wine rewrites on its own as programs start (seeds, the time of the last boot, caches),
// compared by their prefix.
bool IsVolatileKey(const std::string& key) {
  // Root names are spelled out because the export writes them that way, even when it was asked for
  // HKLM or HKCU.
  static const char* const kVolatile[] = {
      "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Cryptography\\RNG",
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\DeviceClasses",
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum",
      "HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports",
      "HKEY_LOCAL_MACHINE\\HARDWARE",
      "HKEY_LOCAL_MACHINE\\Hardware",
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ServiceCurrent",
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Video",
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class",
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Hardware Profiles",
      "HKEY_CURRENT_USER\\Software\\Wine\\Temporary System Parameters",
      "HKEY_CURRENT_USER\\Software\\Wine\\Explorer",
      "HKEY_CURRENT_USER\\Volatile Environment",
  };
  for (const char* v : kVolatile) {
    const std::string prefix = v;
    // The match ignores case and must end at a key boundary: "HKEY_LOCAL_MACHINE\Hardware\X"
    // matches, "HKEY_LOCAL_MACHINE\HardwareX" does not.
    if (key.size() >= prefix.size() && strncasecmp(key.c_str(), prefix.c_str(), prefix.size()) == 0 &&
        (key.size() == prefix.size() || key[prefix.size()] == '\\'))
      return true;
  }
  return false;
}

}  // namespace

PrefixSnapshot TakeSnapshot(Session& session, const std::vector<Drive>& extraDrives) {
  PrefixSnapshot snap;
  std::string cRoot = session.HostPath("C:\\");
  WalkDrive({'C', cRoot}, &snap);
  for (const Drive& d : extraDrives)
    if (snap.error.empty()) WalkDrive(d, &snap);
  // Returns before the temporary folder exists, so there is nothing to clean up; keys stays empty.
  if (!snap.error.empty()) return snap;

  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/kestrin-snapshot-XXXXXX";
  if (!mkdtemp(tmpl)) {
    snap.error = "mkdtemp failed";
    return snap;
  }
  const std::string dir = tmpl;
  for (const char* root : {"HKLM", "HKCU"}) {
    const std::string file = dir + "/" + root + ".reg";
    RunResult r = session.Run("reg", {"export", root, WindowsFormOfHostPath(file), "/y"}, Seconds(120));
    if (!r.finished || r.exitCode != 0) {
      snap.error = std::string("reg export ") + root + " failed: " + r.output;
      // Leaves the loop rather than the function, so that the temporary folder is still removed
      // below.
      break;
    }
    ParseExport(Utf16ToNarrow(ReadAll(file)), &snap);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return snap;
}

// Added and changed entries come first, then removed ones, for files and then for keys. Volatile
// keys are skipped in both directions.
std::vector<std::string> Differences(const PrefixSnapshot& before, const PrefixSnapshot& after) {
  std::vector<std::string> d;
  if (!before.error.empty()) d.push_back("snapshot before: " + before.error);
  if (!after.error.empty()) d.push_back("snapshot after: " + after.error);
  for (const auto& [name, what] : after.files) {
    auto it = before.files.find(name);
    if (it == before.files.end())
      d.push_back("added " + name + " (" + what + ")");
    else if (it->second != what)
      d.push_back("changed " + name + " (" + it->second + " -> " + what + ")");
  }
  for (const auto& [name, what] : before.files)
    if (!after.files.count(name)) d.push_back("removed " + name + " (" + what + ")");

  for (const auto& [key, values] : after.keys) {
    if (IsVolatileKey(key)) continue;
    auto it = before.keys.find(key);
    if (it == before.keys.end()) {
      d.push_back("added key [" + key + "]");
      continue;
    }
    // Compared without regard to order, so values exported in another sequence are no difference.
    // A changed value gives two lines, one for the new data and one for the old.
    std::multiset<std::string> old(it->second.begin(), it->second.end()), now(values.begin(), values.end());
    for (const std::string& v : now)
      if (!old.count(v)) d.push_back("[" + key + "] now has " + v);
    for (const std::string& v : old)
      if (!now.count(v)) d.push_back("[" + key + "] no longer has " + v);
  }
  for (const auto& [key, values] : before.keys)
    if (!IsVolatileKey(key) && !after.keys.count(key)) d.push_back("removed key [" + key + "]");
  return d;
}

std::set<std::string> ExportedLines(Session& session, const std::string& folder, const char* root,
                                    bool (*skip)(const std::string& key)) {
  const std::string utf16 = folder + "/" + root + ".reg", utf8 = utf16 + ".txt";
  // Removes the export of an earlier call, so a failed run cannot leave old lines to be read as
  // new.
  fs::remove(utf16);
  RunResult r = session.Run("reg.exe", {"export", root, WindowsFormOfHostPath(utf16), "/y"}, Seconds(120));
  EXPECT_TRUE(r.finished && r.exitCode == 0) << r.output;
  RunResult c = session.Tool({"iconv", "-f", "UTF-16", "-t", "UTF-8", "-o", utf8, utf16}, Seconds(120));
  EXPECT_TRUE(c.finished && c.exitCode == 0) << c.output;
  std::ifstream f(utf8, std::ios::binary);
  std::set<std::string> lines;
  std::string key;
  for (std::string line; std::getline(f, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // The key keeps its brackets, and skip receives it in that form; for lines before the first
    // key it receives an empty string.
    if (line[0] == '[') key = line;
    if (skip(key)) continue;
    lines.insert(line[0] == '[' ? line : key + " " + line);  // each value with its key
  }
  return lines;
}

}  // namespace kestrin::wine
