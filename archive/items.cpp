#include "archive/items.h"

#include "archive/bytes.h"

namespace kestrin {

const char* ItemString(const uint8_t* record, int index) {
  const char* p = reinterpret_cast<const char*>(record + item::stringBase(item::itemFlags(record)));
  for (int i = 0; i < index; ++i) p += TextLength(p) + 1;
  return p;
}

bool ValidateItemList(const uint8_t* list, uint32_t size) {
  if (size < 4) return false;
  uint32_t count = le32(list);
  uint32_t pos = 4;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - pos < item::kFixedSize) return false;
    const uint8_t* r = list + pos;
    uint32_t recordSize = item::recordSize(r);
    if (recordSize > size - pos) return false;
    uint32_t base = item::stringBase(item::itemFlags(r));
    uint32_t at = base;
    for (uint32_t s = 0; s < item::stringCount(item::targetFolder(r)); ++s) {
      while (at < recordSize && r[at] != 0) ++at;
      if (at >= recordSize) return false;  // covers records too small for their own blocks
      ++at;
    }
    pos += recordSize;
  }
  return pos == size;
}

uint32_t FileChecksum(const uint8_t* bytes, size_t count, uint32_t seed) {
  uint32_t sum = seed;
  for (size_t i = 0; i < count; ++i) sum = rotl1(sum) + bytes[i];
  return sum;
}

}  // namespace kestrin
