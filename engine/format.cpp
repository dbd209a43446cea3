/*
 * Expands a message pattern in one pass, sending each character through a bounded writer that
 * drops what no longer fits. Inserted text is not scanned again, so a "%d" inside it stays
 * literal.
 */
#include "engine/format.h"

namespace kestrin {

namespace {

struct Output {
  char* out;
  uint32_t capacity;
  uint32_t used;
  void Put(char c) {
    // Keeps one byte free for the terminator: capacity 4 takes three characters.
    if (used + 1 < capacity) out[used++] = c;
  }
};

}  // namespace

void FormatText(char* out, uint32_t capacity, const char* pattern, const char* text, int32_t number) {
  if (capacity == 0) return;
  Output o{out, capacity, 0};
  for (const char* p = pattern ? pattern : ""; *p; ++p) {
    if (p[0] != '%' || (p[1] != 's' && p[1] != 'd' && p[1] != '%')) {
      o.Put(*p);
      continue;
    }
    ++p;
    if (*p == '%') {
      o.Put('%');
    } else if (*p == 's') {
      for (const char* s = text ? text : ""; *s; ++s) o.Put(*s);
    } else {
      // Digits come out lowest first and are written backwards; 32 bits need at most ten.
      char digits[12];
      int n = 0;
      // Through the unsigned value so the most negative number needs no special case.
      uint32_t v = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
      do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v);
      if (number < 0) o.Put('-');
      while (n > 0) o.Put(digits[--n]);
    }
  }
  out[o.used] = 0;
}

}  // namespace kestrin
