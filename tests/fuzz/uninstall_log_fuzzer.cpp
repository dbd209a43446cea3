// libFuzzer target: arbitrary bytes as the records behind the uninstaller's image. The reader checks them;
// whatever it accepts is walked entry by entry, and every path or key the rules let through is checked to
// stay inside its root: no parent or current-folder component, no other separator, no control character,
// and a relative entry always inside the uninstaller's folder. The same bytes also go through the PE
// header reader.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "uninstaller/log_reader.h"

using namespace kestrin;
using namespace kestrin::uninstall;

namespace {

const char kOwnFolder[] = "C:\\Program Files\\Kestrin Fuzz\\";
const char kOwnBase[] = "C:\\Program Files\\Kestrin Fuzz";

volatile uint32_t sink;

void Check(bool ok) {
  if (!ok) abort();
}

// An accepted path: a drive path whose components are plain names.
void CheckPath(const char* p) {
  const size_t n = strlen(p);
  Check(n >= 3 && n < kPathCapacity);
  Check(((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' && p[2] == '\\');
  for (size_t i = 3; i <= n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    Check(c != '/' && c != ':' && (c == 0 || c >= 0x20));
    if (c == '\\' || c == 0) {
      // The component that ends here is not empty (but for a bare root) and does not end in a dot or space.
      if (n == 3) break;
      Check(i > 3 && p[i - 1] != '\\' && p[i - 1] != '.' && p[i - 1] != ' ');
    }
  }
}

void CheckKey(const RegistryKeyEntry& e, const char* key) {
  Check(e.root >= kRootClasses && e.root <= kRootUsers);
  const size_t n = strlen(key);
  Check(n > 0 && n < kPathCapacity && key[0] != '\\' && key[n - 1] != '\\' && !strstr(key, "\\\\"));
  Check(strchr(key, '\\') != nullptr);
}

uint32_t WalkFiles(const Record& r) {
  uint32_t sum = 0;
  EntryCursor c = EntriesOf(r);
  FileEntry e;
  char path[kPathCapacity];
  while (NextFileEntry(&c, &e)) {
    sum += e.marks + e.directory.length + e.name.length;
    if (!EntryPath(e.directory, e.name, kOwnFolder, path)) continue;
    CheckPath(path);
    if (e.directory.length && e.directory.bytes[0] == '.')
      Check(strncmp(path, kOwnBase, sizeof kOwnBase - 1) == 0 &&
            (path[sizeof kOwnBase - 1] == 0 || path[sizeof kOwnBase - 1] == '\\'));
    sum += static_cast<uint32_t>(strlen(path));
  }
  return sum;
}

uint32_t WalkShortcuts(const Record& r) {
  uint32_t sum = 0;
  EntryCursor c = EntriesOf(r);
  ShortcutEntry e;
  char path[kPathCapacity];
  while (NextShortcutEntry(&c, &e)) {
    sum += e.depth;
    if (ShortcutPath(e.folder, e.linkName, path)) CheckPath(path);
    if (ShortcutPath(e.alternateFolder, e.linkName, path)) CheckPath(path);
  }
  return sum;
}

uint32_t WalkKeys(const Record& r) {
  uint32_t sum = 0;
  EntryCursor c = EntriesOf(r);
  RegistryKeyEntry e;
  char key[kPathCapacity];
  while (NextRegistryKey(&c, &e)) {
    sum += e.root;
    if (KeyPath(e, key)) CheckKey(e, key);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  // An exact-size copy, so that any read past the bytes given is caught.
  uint8_t* bytes = static_cast<uint8_t*>(malloc(n ? n : 1));
  if (!bytes) abort();
  if (n) memcpy(bytes, data, n);
  const uint32_t end = ImageEnd(bytes, n, n);
  Check(end <= n);
  uint32_t sum = end;

  LogView view;
  const int status = ReadLog(bytes, n, &view);
  Check(status >= kLogValid && status <= kLogIncomplete);
  for (const CountedText& t : view.texts) {
    Check(t.length == 0 || (t.bytes >= bytes && t.bytes + t.length <= bytes + n));
    if (t.length) sum += t.bytes[t.length - 1];
  }
  if (status == kLogValid) {
    Record r;
    uint32_t offset = 0, files = 0, shortcuts = 0, keys = 0;
    while (NextRecord(view, &offset, &r)) {
      EntryCursor c = EntriesOf(r);
      if (r.tag == ulog::kInstalledFiles) files += c.left, sum += WalkFiles(r);
      if (r.tag == ulog::kShortcuts) shortcuts += c.left, sum += WalkShortcuts(r);
      if (r.tag == ulog::kRegistryKeys) keys += c.left, sum += WalkKeys(r);
    }
    // The walk sees exactly what the check counted.
    Check(files == view.fileEntries && shortcuts == view.shortcutEntries && keys == view.registryKeys);
  }
  sink = sum;
  free(bytes);
  return 0;
}
