#include "builder/pieces.h"

#include <libdeflate.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestrin::builder {

static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

namespace {

// Bits of a deflate stream, least significant first; reading past the end gives zeros and is caught by
// the caller comparing the position with the size.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next up to 56 bits, without taking them.
  uint64_t Peek() const {
    size_t byte = static_cast<size_t>(pos_ >> 3);
    uint64_t v = 0;
    if (byte + 8 <= size_) {
      std::memcpy(&v, data_ + byte, 8);
    } else {
      for (size_t i = 0; byte + i < size_ && i < 8; ++i) v |= uint64_t{data_[byte + i]} << (8 * i);
    }
    return v >> (pos_ & 7);
  }
  uint32_t Take(int n) {
    uint32_t v = n ? static_cast<uint32_t>(Peek() & ((uint64_t{1} << n) - 1)) : 0;
    pos_ += static_cast<uint64_t>(n);
    return v;
  }
  void Skip(uint64_t n) { pos_ += n; }
  void AlignToByte() { pos_ = (pos_ + 7) & ~uint64_t{7}; }
  uint64_t pos() const { return pos_; }
  bool Over() const { return pos_ > uint64_t{size_} * 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t pos_ = 0;
};

// A canonical Huffman code for walking: codes up to kFastBits long from one table look-up, longer ones a
// bit at a time from the counts (they are rare).
class Decoder {
 public:
  static constexpr int kFastBits = 10;
  // False for lengths that no code can have (over-subscribed).
  bool Build(const uint8_t* lengths, int n) {
    count_.fill(0);
    for (int i = 0; i < n; ++i) ++count_[lengths[i]];
    count_[0] = 0;
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
      left = (left << 1) - count_[len];
      if (left < 0) return false;
    }
    std::array<int, 16> offset{};
    for (int len = 1; len < 15; ++len) offset[len + 1] = offset[len] + count_[len];
    for (int i = 0; i < n; ++i)
      if (lengths[i]) symbols_[offset[lengths[i]]++] = static_cast<uint16_t>(i);
    fast_.fill(kNone);
    // Canonical codes in order, each written bit-reversed (the stream sends a code's first bit first).
    uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= 15; ++len) {
      for (int k = 0; k < count_[len]; ++k, ++code, ++index) {
        if (len > kFastBits) continue;
        uint32_t reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len)
          fast_[fill] = static_cast<uint16_t>(symbols_[index] | (len << 9));
      }
      code <<= 1;
    }
    return true;
  }
  // The next symbol, or -1 for bits that are no code.
  int Decode(BitReader& in) const {
    uint64_t bits = in.Peek();
    uint16_t e = fast_[bits & ((1u << kFastBits) - 1)];
    if (e != kNone) {
      in.Skip(e >> 9);
      return e & 0x1FF;
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
      code |= static_cast<int>((bits >> (len - 1)) & 1u);
      int count = count_[len];
      if (code - first < count) {
        in.Skip(static_cast<uint64_t>(len));
        return symbols_[index + code - first];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  static constexpr uint16_t kNone = 0xFFFF;
  std::array<int, 16> count_{};
  std::array<uint16_t, 288> symbols_{};
  std::array<uint16_t, 1u << kFastBits> fast_{};
};

constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// The symbols of one Huffman block up to its end of block; false on bits that are no valid block.
bool WalkSymbols(BitReader& in, const Decoder& litlen, const Decoder& dist) {
  while (!in.Over()) {
    int s = litlen.Decode(in);
    if (s < 0 || s > 285) return false;
    if (s < 256) continue;
    if (s == 256) return true;
    in.Skip(kLengthExtra[s - 257]);
    int d = dist.Decode(in);
    if (d < 0 || d > 29) return false;
    if (d >= 4) in.Skip(static_cast<uint64_t>(d / 2 - 1));
  }
  return false;
}

const Decoder& FixedLitLen() {
  static const Decoder d = [] {
    uint8_t lengths[288];
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    Decoder built;
    built.Build(lengths, 288);
    return built;
  }();
  return d;
}

const Decoder& FixedDist() {
  static const Decoder d = [] {
    uint8_t lengths[30];
    std::memset(lengths, 5, sizeof lengths);
    Decoder built;
    built.Build(lengths, 30);
    return built;
  }();
  return d;
}

// The code lengths of a dynamic block's header into the two decoders.
bool ReadDynamicHeader(BitReader& in, Decoder& litlen, Decoder& dist) {
  static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int nlit = static_cast<int>(in.Take(5)) + 257;
  int ndist = static_cast<int>(in.Take(5)) + 1;
  int ncode = static_cast<int>(in.Take(4)) + 4;
  if (nlit > 286 || ndist > 30) return false;
  uint8_t pre[19] = {};
  for (int i = 0; i < ncode; ++i) pre[kOrder[i]] = static_cast<uint8_t>(in.Take(3));
  Decoder precode;
  if (!precode.Build(pre, 19)) return false;
  uint8_t lengths[286 + 30] = {};
  for (int i = 0; i < nlit + ndist;) {
    if (in.Over()) return false;
    int s = precode.Decode(in);
    if (s < 0) return false;
    if (s < 16) {
      lengths[i++] = static_cast<uint8_t>(s);
      continue;
    }
    int repeat;
    uint8_t value = 0;
    if (s == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + static_cast<int>(in.Take(2));
    } else if (s == 17) {
      repeat = 3 + static_cast<int>(in.Take(3));
    } else {
      repeat = 11 + static_cast<int>(in.Take(7));
    }
    if (i + repeat > nlit + ndist) return false;
    while (repeat--) lengths[i++] = value;
  }
  if (lengths[256] == 0) return false;
  return litlen.Build(lengths, nlit) && dist.Build(lengths + nlit, ndist);
}

}  // namespace

std::optional<DeflateEnd> FindDeflateEnd(const uint8_t* data, size_t size) {
  BitReader in(data, size);
  Decoder litlen, dist;
  while (true) {
    DeflateEnd end;
    end.lastBlockBit = in.pos();
    bool final = in.Take(1) != 0;
    uint32_t type = in.Take(2);
    if (type == 0) {
      in.AlignToByte();
      uint32_t len = in.Take(16), nlen = in.Take(16);
      if ((len ^ 0xFFFFu) != nlen) return std::nullopt;
      in.Skip(uint64_t{len} * 8);
    } else if (type == 1) {
      if (!WalkSymbols(in, FixedLitLen(), FixedDist())) return std::nullopt;
    } else if (type == 2) {
      if (!ReadDynamicHeader(in, litlen, dist) || !WalkSymbols(in, litlen, dist)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (in.Over()) return std::nullopt;
    if (final) {
      end.endBit = in.pos();
      // The stream must end in the last byte: anything after it would be cut off by the join.
      if ((end.endBit + 7) / 8 != size) return std::nullopt;
      return end;
    }
  }
}

std::optional<Bytes> DeflatePiece(libdeflate_compressor* compressor, const uint8_t* data, size_t size, bool last) {
  // Made in untouched memory of the bound's size, then kept at its length (plus the join's few bytes): the
  // pieces of a large file wait for each other, and a bound each would hold twice the stream.
  const size_t bound = libdeflate_deflate_compress_bound(compressor, size);
  std::unique_ptr<uint8_t, decltype(&std::free)> scratch(static_cast<uint8_t*>(std::malloc(bound)), &std::free);
  if (!scratch) return std::nullopt;
  size_t n = libdeflate_deflate_compress(compressor, data, size, scratch.get(), bound);
  if (n == 0) return std::nullopt;
  Bytes out;
  out.reserve(n + 5);
  out.assign(scratch.get(), scratch.get() + n);
  scratch.reset();
  if (last) return out;
  std::optional<DeflateEnd> end = FindDeflateEnd(out.data(), out.size());
  if (!end) return std::nullopt;
  out[end->lastBlockBit >> 3] &= static_cast<uint8_t>(~(1u << (end->lastBlockBit & 7)));
  // The bits after the last block are zero and begin an empty stored block (final bit 0, type 00): it
  // takes three bits, then the rest of its byte, then LEN 0 and NLEN 0xFFFF.
  unsigned used = static_cast<unsigned>(end->endBit & 7);
  if (used) out.back() &= static_cast<uint8_t>((1u << used) - 1);
  unsigned free = used ? 8 - used : 0;
  if (free < 3) out.push_back(0);
  for (uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) out.push_back(b);
  return out;
}

Bytes JoinPieces(const std::vector<Bytes>& pieces, const uint8_t* data, size_t size, size_t headroom) {
  size_t total = headroom + 2 + 4;
  for (const Bytes& p : pieces) total += p.size();
  Bytes out;
  out.reserve(total);
  out.resize(headroom, 0);
  // The header libdeflate writes at its highest levels: deflate, 32 KiB window, "maximum compression".
  out.push_back(0x78);
  out.push_back(0xDA);
  for (const Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
  uint32_t adler = libdeflate_adler32(1, data, size);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(adler >> shift));
  return out;
}

std::vector<size_t> PieceStarts(uint64_t size, uint64_t pieceSize) {
  std::vector<size_t> starts;
  if (pieceSize == 0 || size / pieceSize < 2) return starts;
  uint64_t count = size / pieceSize;
  uint64_t each = size / count;
  for (uint64_t i = 0; i < count; ++i) starts.push_back(static_cast<size_t>(i * each));
  return starts;
}

}  // namespace kestrin::builder
