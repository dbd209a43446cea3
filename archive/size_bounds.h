// How much a compressed stream can hold: a record that declares more than its method can produce from
// its stored bytes is invalid data, refused before any memory is taken for it.
#pragma once
#include <stdint.h>

#include "archive/layout.h"

namespace kestrin {

// Deflate's longest match (258 bytes) costs at least two bits once the stream has its code tables, and
// the block and table overhead only lowers the ratio: at most 1032 bytes out per byte in.
constexpr uint64_t kDeflateMaxRatio = 1032;

// bzip2 first run-length codes its input (4 equal bytes and a count byte 0..255, so 5 block bytes give
// at most 259), then sorts blocks of at most 900,000 - 19 = 899,981 such bytes. One block therefore
// expands to at most 899,981 / 5 * 259 < 46,619,100 bytes. A block cannot take fewer than 173 bits:
// 48-bit magic, 32-bit CRC, randomised bit, 24-bit origin, 16 + 16 bits of symbol map (one group in
// use), 3 + 15 bits of group and selector counts, one selector bit, two code tables of a 5-bit start and
// one bit for each of at least 3 symbols, and one bit for the end-of-block code. That is more than 21
// bytes, so a stream of n bytes holds at most n / 21 blocks: at most 46,619,100 / 21 < 2,220,000 bytes
// out per byte in. Stream header and trailer only lower the ratio further.
constexpr uint64_t kBzip2MaxRatio = 2220000;

// All records of one archive together: far above any real one (the largest are background images of a
// few megabytes), far below what would exhaust a 32-bit process.
constexpr uint32_t kMaxLoadedRecordBytes = 128u << 20;

// The most that streamLength stored bytes of the method can decompress to; 0 for an unknown method.
inline uint64_t MaxUnpackedSize(uint8_t method, uint32_t streamLength) {
  if (method == kMethodZlib) return uint64_t{streamLength} * kDeflateMaxRatio;
  if (method == kMethodBzip2) return uint64_t{streamLength} * kBzip2MaxRatio;
  return 0;
}

}  // namespace kestrin
