// Uninstall-log bytes for tests, made with the writer's record builders: the texts record that the
// uninstaller item's payload carries, entries of each record kind, and a small PE image to put them behind.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "archive/layout.h"
#include "archive/writer.h"

namespace kestrin::test {

inline void PutU32(writer::Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The fifteen texts, in their order.
inline std::vector<std::string> UninstallTexts() {
  return {"Sample Uninstall",
          "Do you want to remove Sample and all of its components?",
          "Sample was removed from your computer.",
          "&Yes",
          "Yes to &All",
          "&No",
          "No to A&ll",
          "Out of memory.",
          "The uninstall information is invalid or missing.",
          "The file %s is write-protected. Remove it anyway?",
          "The shared file %s is no longer used by any program. Remove it?",
          "Removing files...",
          "Removing shortcuts...",
          "Removing folders...",
          "Removing registry entries..."};
}

inline writer::Bytes TextsRecord(const std::vector<std::string>& texts = UninstallTexts()) {
  return writer::BuildUninstallTextsRecord(texts);
}

// What the uninstaller item's payload holds: the texts record and an open log end.
inline writer::Bytes UninstallerPayload(const std::vector<std::string>& texts = UninstallTexts()) {
  return writer::BuildUninstallerPayload(texts);
}

inline writer::Bytes CompletedEnd() { return writer::LogRecord(ulog::kLogEnd, {}, ulog::kLogCompleted); }

using FileEntrySpec = writer::LogFileEntry;
inline writer::Bytes FilesRecord(const std::vector<FileEntrySpec>& entries) {
  return writer::BuildInstalledFilesRecord(entries);
}

using ShortcutSpec = writer::LogShortcutEntry;
inline writer::Bytes ShortcutsRecord(const std::vector<ShortcutSpec>& entries) {
  return writer::BuildShortcutsRecord(entries);
}

inline writer::Bytes Concat(std::initializer_list<writer::Bytes> parts) {
  writer::Bytes b;
  for (const writer::Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A PE image of one section whose raw data ends at end (a multiple of 0x200, at least 0x400).
inline writer::Bytes FakePeImage(uint32_t end = 0x400) {
  writer::Bytes b(end, 0);
  b[0] = 'M';
  b[1] = 'Z';
  b[0x3C] = 0x40;
  const uint32_t pe = 0x40;
  b[pe] = 'P';
  b[pe + 1] = 'E';
  b[pe + 4] = 0x4C;  // i386
  b[pe + 5] = 0x01;
  b[pe + 6] = 1;      // one section
  b[pe + 20] = 0xE0;  // optional header size
  const uint32_t opt = pe + 24;
  b[opt] = 0x0B;  // PE32
  b[opt + 1] = 0x01;
  b[opt + 92] = 16;  // data directories, all empty
  const uint32_t section = opt + 0xE0;
  const uint32_t rawSize = end - 0x200;
  for (int i = 0; i < 4; ++i) {
    b[section + 16 + i] = static_cast<uint8_t>(rawSize >> (8 * i));
    b[section + 20 + i] = static_cast<uint8_t>(0x200u >> (8 * i));
  }
  return b;
}

}  // namespace kestrin::test
