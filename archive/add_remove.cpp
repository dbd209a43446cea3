/*
 * Checks and reads a record of counted texts; the lookup has no size to stop at, so the check must
 * have passed first.
 */
#include "archive/add_remove.h"

#include "archive/bytes.h"

namespace kestrin::addremove {

bool ValidAddRemoveDetails(const uint8_t* record, uint32_t size) {
  if (!record || size < kHeaderSize) return false;
  uint32_t at = kHeaderSize;
  for (uint32_t i = le16(record + 2); i > 0; --i) {
    while (at < size && record[at]) ++at;
    if (at >= size) return false;
    ++at;
  }
  return true;
}

uint16_t DetailFlags(const uint8_t* record) { return le16(record); }

const char* DetailTextAt(const uint8_t* record, uint32_t index) {
  const uint32_t count = le16(record + 2);
  if (index >= count) return "";
  const char* p = reinterpret_cast<const char*>(record + kHeaderSize);
  // Each pass steps over one text and its NUL, so index 0 passes over nothing.
  for (; index > 0; --index)
    while (*p++) {
    }
  return p;
}

}  // namespace kestrin::addremove
