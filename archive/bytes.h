// Little-endian, unaligned field access: archive data is never read through packed structs.
#pragma once
#include <stdint.h>

namespace kestrin {

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t lei32(const uint8_t* p) { return static_cast<int32_t>(le32(p)); }
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t rotl1(uint32_t v) { return (v << 1) | (v >> 31); }

// Small text helpers for fixed 260-byte path buffers; the stubs have no C++ library.
inline uint32_t TextLength(const char* s) {
  uint32_t n = 0;
  while (s[n]) ++n;
  return n;
}
// Copies at most capacity-1 characters and always terminates.
inline void CopyText(char* dst, const char* src, uint32_t capacity) {
  uint32_t i = 0;
  if (capacity == 0) return;
  for (; src && src[i] && i + 1 < capacity; ++i) dst[i] = src[i];
  dst[i] = 0;
}
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
// Case-insensitive comparison folding ASCII letters only.
inline bool SameTextNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (UpperAscii(*a) != UpperAscii(*b)) return false;
    if (!*a) return true;
  }
}

}  // namespace kestrin
