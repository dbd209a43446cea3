// The compiler's helpers for 64-bit division on a 32-bit processor, in place of the runtime library's:
// its four come to 1.2 KiB of code and bring 0.5 KiB of unwind tables that nothing here reads. The
// stubs divide 64-bit numbers only by values that fit 32 bits (cluster sizes, screen areas, constants), which
// takes two 32-bit divisions; wider divisors go bit by bit.
#include <stdint.h>

namespace {

uint64_t DivideWithRemainder(uint64_t n, uint64_t d, uint64_t* remainder) {
  if (!(d >> 32)) {
    const uint32_t d32 = static_cast<uint32_t>(d);
    const uint32_t high = static_cast<uint32_t>(n >> 32), low = static_cast<uint32_t>(n);
    uint32_t r = high % d32, quotientLow;
    const uint32_t quotientHigh = high / d32;
    // r < d32, so the 64-by-32-bit division cannot overflow.
    __asm__("divl %4" : "=a"(quotientLow), "=d"(r) : "a"(low), "d"(r), "rm"(d32));
    *remainder = r;
    return (uint64_t{quotientHigh} << 32) | quotientLow;
  }
  uint64_t q = 0, r = 0;
  for (int bit = 63; bit >= 0; --bit) {
    r = (r << 1) | ((n >> bit) & 1);
    q <<= 1;
    if (r >= d) {
      r -= d;
      q |= 1;
    }
  }
  *remainder = r;
  return q;
}

uint64_t Magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

}  // namespace

extern "C" {
uint64_t __udivdi3(uint64_t n, uint64_t d);
uint64_t __umoddi3(uint64_t n, uint64_t d);
int64_t __divdi3(int64_t n, int64_t d);
int64_t __moddi3(int64_t n, int64_t d);
}

extern "C" {

uint64_t __udivdi3(uint64_t n, uint64_t d) {
  uint64_t r;
  return DivideWithRemainder(n, d, &r);
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  DivideWithRemainder(n, d, &r);
  return r;
}

// Signed: the quotient rounds toward zero, the remainder takes the sign of the dividend.
int64_t __divdi3(int64_t n, int64_t d) {
  uint64_t r, q = DivideWithRemainder(Magnitude(n), Magnitude(d), &r);
  return static_cast<int64_t>((n < 0) != (d < 0) ? 0 - q : q);
}

int64_t __moddi3(int64_t n, int64_t d) {
  uint64_t r;
  DivideWithRemainder(Magnitude(n), Magnitude(d), &r);
  return static_cast<int64_t>(n < 0 ? 0 - r : r);
}

}  // extern "C"
