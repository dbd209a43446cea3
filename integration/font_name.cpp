#include "integration/font_name.h"

#include "platform/platform.h"

namespace kestrin {

namespace {

constexpr uint32_t kMaxTables = 40;
constexpr uint16_t kPlatformMacintosh = 1, kNameFullName = 4;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Reads n bytes at offset; false when the file is shorter. The seek is checked, so an offset past the
// end never reads whatever happens to follow.
bool ReadAt(File f, uint32_t offset, uint32_t size, void* out, uint32_t n) {
  if (offset > size || n > size - offset) return false;
  return SeekFromStart(f, offset) == offset && ReadExact(f, out, n) == 0;
}

// The name into out, or false when a read failed (the caller then leaves the name empty).
bool ReadName(File f, char* out) {
  const uint32_t size = FileSize(f);
  uint8_t header[12];
  if (!ReadAt(f, 0, size, header, sizeof header)) return false;
  uint32_t tables = be16(header + 4);
  if (tables > kMaxTables) tables = kMaxTables;
  uint32_t nameTable = 0;
  bool found = false;
  for (uint32_t i = 0; i < tables && !found; ++i) {
    uint8_t entry[16];
    if (!ReadAt(f, 12 + 16 * i, size, entry, sizeof entry)) return false;
    if (entry[0] == 'n' && entry[1] == 'a' && entry[2] == 'm' && entry[3] == 'e') {
      nameTable = be32(entry + 8);
      found = true;
    }
  }
  if (!found) return false;
  uint8_t naming[6];
  if (!ReadAt(f, nameTable, size, naming, sizeof naming)) return false;
  const uint32_t count = be16(naming + 2);
  const uint32_t storage = nameTable + be16(naming + 4);  // at most 0xFFFFFFFF + 0xFFFF: checked below
  if (storage < nameTable) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t record[12];
    if (!ReadAt(f, nameTable + 6 + 12 * i, size, record, sizeof record)) return false;
    if (be16(record) != kPlatformMacintosh || be16(record + 6) != kNameFullName) continue;
    uint32_t length = be16(record + 8);
    if (length > kFontNameCapacity - 1) length = kFontNameCapacity - 1;
    const uint32_t at = storage + be16(record + 10);
    if (at < storage || !ReadAt(f, at, size, out, length)) return false;
    out[length] = 0;
  }
  return true;
}

}  // namespace

void ReadFontName(const char* path, char* name) {
  name[0] = 0;
  File f = OpenFile(path, kOpenRead);
  if (!IsValidFile(f)) return;
  if (!ReadName(f, name)) name[0] = 0;
  CloseFile(f);
}

}  // namespace kestrin
