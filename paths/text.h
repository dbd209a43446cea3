// Text helpers of the path code, for fixed-size ANSI buffers (the stubs have no C++ library).
#pragma once
#include <stdint.h>

#include "archive/bytes.h"

namespace kestrin::pathtext {

inline char* FindChar(char* s, char c) {
  for (; *s; ++s)
    if (*s == c) return s;
  return nullptr;
}
inline const char* FindChar(const char* s, char c) { return FindChar(const_cast<char*>(s), c); }
inline char* FindLast(char* s, char c) {
  char* found = nullptr;
  for (; *s; ++s)
    if (*s == c) found = s;
  return found;
}
inline const char* FindLast(const char* s, char c) { return FindLast(const_cast<char*>(s), c); }
// The part after the last backslash (all of it when there is none).
inline const char* BaseName(const char* s) {
  const char* b = FindLast(s, '\\');
  return b ? b + 1 : s;
}
// Appends src to the text in dst, keeping the whole at most capacity-1 characters and a NUL.
inline void AppendText(char* dst, const char* src, uint32_t capacity) {
  uint32_t n = TextLength(dst);
  if (n + 1 < capacity) CopyText(dst + n, src, capacity - n);
}
// Overlap-safe copy of n bytes.
inline void MoveBytes(char* dst, const char* src, uint32_t n) {
  if (dst < src)
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  else
    for (uint32_t i = n; i > 0; --i) dst[i - 1] = src[i - 1];
}
inline bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (UpperAscii(*text) != UpperAscii(*prefix)) return false;
  return true;
}

}  // namespace kestrin::pathtext
