#include "builder/bzip2_tables.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace kestrin::builder {

namespace {

constexpr int kGroupSize = 50;  // symbols coded with one selector
constexpr int kMinTables = 2, kMaxTables = 6;
constexpr int kMaxLength = 20;  // the longest code a decoder takes
constexpr int kRounds = 3;      // refinements of selectors and lengths from each start (more gain little)
// The move-to-front list of the tables as each block starts it (a block with fewer uses the first ones).
constexpr std::array<uint8_t, kMaxTables> kInOrder = {0, 1, 2, 3, 4, 5};
constexpr uint64_t kBlockMagic = 0x314159265359ull, kEndMagic = 0x177245385090ull;

class MsbReader {
 public:
  MsbReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // The next 32 bits, first bit highest, without taking them; zeros past the end.
  uint32_t Peek32() const {
    uint64_t v = 0;
    size_t byte = static_cast<size_t>(pos_ >> 3);
    for (size_t i = 0; i < 5; ++i) v = (v << 8) | (byte + i < size_ ? data_[byte + i] : 0);
    return static_cast<uint32_t>(v >> (8 - (pos_ & 7)));
  }
  uint64_t Take(int n) {
    uint64_t v = 0;
    while (n > 0) {
      int k = n < 24 ? n : 24;
      v = (v << k) | (Peek32() >> (32 - k));
      pos_ += static_cast<uint64_t>(k);
      n -= k;
    }
    return v;
  }
  void Skip(int n) { pos_ += static_cast<uint64_t>(n); }
  bool Over() const { return pos_ > uint64_t{size_} * 8; }
  uint64_t pos() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t pos_ = 0;
};

class MsbWriter {
 public:
  void Put(uint64_t v, int n) {
    for (int left = n; left > 0;) {
      int k = left < 32 ? left : 32;
      acc_ = (acc_ << k) | ((v >> (left - k)) & ((uint64_t{1} << k) - 1));
      bits_ += k;
      left -= k;
      while (bits_ >= 8) {
        out_.push_back(static_cast<uint8_t>(acc_ >> (bits_ - 8)));
        bits_ -= 8;
      }
    }
  }
  std::vector<uint8_t> Finish() {
    if (bits_) out_.push_back(static_cast<uint8_t>(acc_ << (8 - bits_)));
    bits_ = 0;
    return std::move(out_);
  }

 private:
  std::vector<uint8_t> out_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

using Lengths = std::array<uint8_t, 258>;

// A Huffman stage: the tables, which table codes each group, and its size in bits.
struct Stage {
  int tables = 0;
  std::vector<uint8_t> selectors;
  std::vector<Lengths> lengths;
  uint64_t bits = 0;
};

uint64_t TableBits(const Lengths& len, int alphabet) {
  uint64_t bits = 5;
  for (int i = 0; i < alphabet; ++i) bits += 1 + 2 * static_cast<uint64_t>(std::abs(len[i] - len[i ? i - 1 : 0]));
  return bits;
}

// Selector i is sent as its place in a move-to-front list of the tables, in unary.
uint64_t SelectorBits(const std::vector<uint8_t>& selectors) {
  std::array<uint8_t, kMaxTables> order = kInOrder;
  uint64_t bits = 0;
  for (uint8_t s : selectors) {
    int j = 0;
    while (order[j] != s) ++j;
    bits += static_cast<uint64_t>(j) + 1;
    std::rotate(order.begin(), order.begin() + j, order.begin() + j + 1);
  }
  return bits;
}

uint64_t StageBits(const Stage& s, const std::vector<uint16_t>& symbols, int alphabet) {
  uint64_t bits = 3 + 15 + SelectorBits(s.selectors);
  for (int t = 0; t < s.tables; ++t) bits += TableBits(s.lengths[t], alphabet);
  for (size_t i = 0; i < symbols.size(); ++i) bits += s.lengths[s.selectors[i / kGroupSize]][symbols[i]];
  return bits;
}

// Huffman code lengths of at most kMaxLength bits; a symbol that never occurs counts as occurring once.
void HuffmanLengths(const std::array<uint32_t, 258>& freq, int alphabet, Lengths& len) {
  constexpr int kNodes = 2 * 258;
  std::array<uint64_t, 258> weight{};
  for (int i = 0; i < alphabet; ++i) weight[i] = (freq[i] ? freq[i] : 1);
  while (true) {
    // Two queues: the leaves sorted by weight (then by symbol), and the merged nodes, which come out in order.
    std::array<uint64_t, 258> leaves{};  // weight above, symbol below
    for (int i = 0; i < alphabet; ++i) leaves[i] = weight[i] << 9 | static_cast<uint64_t>(i);
    std::sort(leaves.begin(), leaves.begin() + alphabet);
    std::array<uint64_t, kNodes> nodeWeight{};
    std::array<int, kNodes> parent{};
    int li = 0, ni = 0, nodes = 0;
    auto smallest = [&]() {
      if (li < alphabet && (ni >= nodes || (leaves[li] >> 9) <= nodeWeight[ni])) {
        uint64_t leaf = leaves[li++];
        return std::make_pair(leaf >> 9, static_cast<int>(leaf & 0x1FF));
      }
      int n = ni++;
      return std::make_pair(nodeWeight[n], alphabet + n);
    };
    for (; nodes < alphabet - 1; ++nodes) {
      auto a = smallest(), b = smallest();
      parent[a.second] = parent[b.second] = alphabet + nodes;
      nodeWeight[nodes] = a.first + b.first;
    }
    // Depths: a node's parent always comes later in the merged list; the last one is the root.
    std::array<int, kNodes> depth{};
    for (int n = 2 * alphabet - 3; n >= 0; --n) depth[n] = depth[parent[n]] + 1;
    bool fits = true;
    for (int i = 0; i < alphabet; ++i) {
      len[i] = static_cast<uint8_t>(depth[i]);
      fits = fits && len[i] <= kMaxLength;
    }
    if (fits) return;
    for (int i = 0; i < alphabet; ++i) weight[i] = 1 + weight[i] / 2;  // flatter, until the longest code fits
  }
}

// The lengths moved a step at a time while the bits of the symbols and of the table together shrink and
// the code stays a prefix code (Kraft sum at most 1, counted in units of 2^-kMaxLength).
void RefineLengths(const std::array<uint32_t, 258>& freq, int alphabet, Lengths& len) {
  int64_t kraft = 0;
  for (int i = 0; i < alphabet; ++i) kraft += int64_t{1} << (kMaxLength - len[i]);
  auto tableCost = [&](int i, int l) {
    int64_t c = 0;
    if (i > 0) c += 2 * std::abs(l - len[i - 1]);
    if (i + 1 < alphabet) c += 2 * std::abs(len[i + 1] - l);
    return c;
  };
  for (bool moved = true; moved;) {
    moved = false;
    for (int i = 0; i < alphabet; ++i) {
      for (int step : {-1, 1}) {
        int l = len[i] + step;
        if (l < 1 || l > kMaxLength) continue;
        int64_t newKraft = kraft - (int64_t{1} << (kMaxLength - len[i])) + (int64_t{1} << (kMaxLength - l));
        if (newKraft > (int64_t{1} << kMaxLength)) continue;
        int64_t gain = static_cast<int64_t>(freq[i]) * step + tableCost(i, l) - tableCost(i, len[i]);
        if (gain < 0) {
          len[i] = static_cast<uint8_t>(l);
          kraft = newKraft;
          moved = true;
        }
      }
    }
  }
}

// The tables' first lengths as the library starts them: the symbols cut into ranges of about equal
// frequency, one range cheap in each table.
std::vector<Lengths> FirstLengths(const std::vector<uint16_t>& symbols, int alphabet, int tables) {
  std::array<uint32_t, 258> freq{};
  for (uint16_t s : symbols) ++freq[s];
  std::vector<Lengths> lengths(static_cast<size_t>(tables));
  int left = static_cast<int>(symbols.size()), from = 0;
  for (int part = tables; part > 0; --part) {
    int want = left / part, got = 0, to = from - 1;
    while (got < want && to < alphabet - 1) got += static_cast<int>(freq[static_cast<size_t>(++to)]);
    if (to > from && part != tables && part != 1 && (tables - part) % 2 == 1) got -= static_cast<int>(freq[to--]);
    for (int v = 0; v < alphabet; ++v) lengths[static_cast<size_t>(part - 1)][v] = v >= from && v <= to ? 1 : 15;
    from = to + 1;
    left -= got;
  }
  return lengths;
}

Stage Search(const std::vector<uint16_t>& symbols, int alphabet, const Stage& library) {
  const size_t groups = (symbols.size() + kGroupSize - 1) / kGroupSize;
  Stage best = library;
  // Two and three tables started the library's way, and the library's own stage (as many tables as it
  // chose for the block's length) refined: more starts find a few bytes more in twice the time.
  for (int start : {2, 3, 0}) {
    Stage s = library;
    if (start) {
      s.tables = start;
      s.lengths = FirstLengths(symbols, alphabet, start);
      s.selectors.assign(groups, 0);
    }
    for (int round = 0; round < kRounds; ++round) {
      // Each group to the table that codes it in the fewest bits, its selector's move-to-front cost counted.
      const int tables = s.tables;
      std::array<uint8_t, kMaxTables> order = kInOrder;
      std::vector<std::array<uint32_t, 258>> freq(static_cast<size_t>(tables));
      for (auto& f : freq) f.fill(0);
      for (size_t g = 0; g < groups; ++g) {
        size_t from = g * kGroupSize, to = std::min(symbols.size(), from + kGroupSize);
        uint64_t bestCost = UINT64_MAX;
        int choice = 0;
        for (int place = 0; place < tables; ++place) {
          const Lengths& len = s.lengths[order[place]];
          uint64_t cost = static_cast<uint64_t>(place) + 1;
          for (size_t i = from; i < to; ++i) cost += len[symbols[i]];
          if (cost < bestCost) {
            bestCost = cost;
            choice = place;
          }
        }
        uint8_t t = order[choice];
        std::rotate(order.begin(), order.begin() + choice, order.begin() + choice + 1);
        s.selectors[g] = t;
        for (size_t i = from; i < to; ++i) ++freq[t][symbols[i]];
      }
      for (int t = 0; t < tables; ++t) {
        HuffmanLengths(freq[t], alphabet, s.lengths[t]);
        RefineLengths(freq[t], alphabet, s.lengths[t]);
      }
      s.bits = StageBits(s, symbols, alphabet);
      if (s.bits < best.bits) best = s;
    }
  }
  return best;
}

void PutStage(MsbWriter& out, const Stage& s, const std::vector<uint16_t>& symbols, int alphabet) {
  out.Put(static_cast<uint64_t>(s.tables), 3);
  out.Put(s.selectors.size(), 15);
  std::array<uint8_t, kMaxTables> order = kInOrder;
  for (uint8_t sel : s.selectors) {
    int j = 0;
    while (order[j] != sel) ++j;
    out.Put((uint64_t{1} << (j + 1)) - 2, j + 1);  // j ones, then a zero
    std::rotate(order.begin(), order.begin() + j, order.begin() + j + 1);
  }
  std::vector<std::array<uint32_t, 258>> codes(static_cast<size_t>(s.tables));
  for (int t = 0; t < s.tables; ++t) {
    const Lengths& len = s.lengths[t];
    int current = len[0];
    out.Put(static_cast<uint64_t>(current), 5);
    for (int i = 0; i < alphabet; ++i) {
      for (; current < len[i]; ++current) out.Put(2, 2);
      for (; current > len[i]; --current) out.Put(3, 2);
      out.Put(0, 1);
    }
    // Canonical codes: by length, then by symbol, as the decoder assigns them.
    uint32_t code = 0;
    for (int l = 1; l <= kMaxLength; ++l) {
      for (int i = 0; i < alphabet; ++i)
        if (len[i] == l) codes[t][i] = code++;
      code <<= 1;
    }
  }
  for (size_t i = 0; i < symbols.size(); ++i) {
    int t = s.selectors[i / kGroupSize];
    out.Put(codes[t][symbols[i]], s.lengths[t][symbols[i]]);
  }
}

// Decoding one table's symbols: canonical codes by length.
struct Decoding {
  std::array<int, kMaxLength + 2> count{}, first{}, offset{};
  std::array<uint16_t, 258> sorted{};
  void Build(const Lengths& len, int alphabet) {
    count.fill(0);
    for (int i = 0; i < alphabet; ++i) ++count[len[i]];
    int n = 0;
    for (int l = 1; l <= kMaxLength; ++l) {
      offset[l] = n;
      for (int i = 0; i < alphabet; ++i)
        if (len[i] == l) sorted[static_cast<size_t>(n++)] = static_cast<uint16_t>(i);
    }
    int code = 0;
    for (int l = 1; l <= kMaxLength; ++l) {
      first[l] = code;
      code = (code + count[l]) << 1;
    }
  }
  int Decode(MsbReader& in) const {
    uint32_t bits = in.Peek32();
    for (int l = 1; l <= kMaxLength; ++l) {
      int code = static_cast<int>(bits >> (32 - l));
      if (code - first[l] < count[l]) {
        in.Skip(l);
        return sorted[static_cast<size_t>(offset[l] + code - first[l])];
      }
    }
    return -1;
  }
};

struct Block {
  uint32_t crc = 0;
  uint32_t origPtr = 0;
  uint16_t used16 = 0;
  std::array<uint16_t, 16> used{};
  int alphabet = 0;
  Stage stage;  // as read
  std::vector<uint16_t> symbols;
};

bool ReadBlock(MsbReader& in, Block& b) {
  b.crc = static_cast<uint32_t>(in.Take(32));
  if (in.Take(1) != 0) return false;  // randomised blocks: old encoders only
  b.origPtr = static_cast<uint32_t>(in.Take(24));
  b.used16 = static_cast<uint16_t>(in.Take(16));
  int inUse = 0;
  for (int i = 0; i < 16; ++i) {
    b.used[i] = b.used16 & (0x8000 >> i) ? static_cast<uint16_t>(in.Take(16)) : 0;
    inUse += __builtin_popcount(b.used[i]);
  }
  if (inUse == 0) return false;
  b.alphabet = inUse + 2;
  Stage& s = b.stage;
  s.tables = static_cast<int>(in.Take(3));
  size_t selectors = static_cast<size_t>(in.Take(15));
  if (s.tables < kMinTables || s.tables > kMaxTables || selectors < 1) return false;
  std::array<uint8_t, kMaxTables> order = kInOrder;
  s.selectors.resize(selectors);
  for (size_t g = 0; g < selectors; ++g) {
    int j = 0;
    while (in.Take(1)) {
      if (++j >= s.tables || in.Over()) return false;
    }
    s.selectors[g] = order[j];
    std::rotate(order.begin(), order.begin() + j, order.begin() + j + 1);
  }
  s.lengths.assign(static_cast<size_t>(s.tables), Lengths{});
  std::vector<Decoding> decoding(static_cast<size_t>(s.tables));
  for (int t = 0; t < s.tables; ++t) {
    int current = static_cast<int>(in.Take(5));
    for (int i = 0; i < b.alphabet; ++i) {
      while (true) {
        if (current < 1 || current > kMaxLength || in.Over()) return false;
        if (!in.Take(1)) break;
        current += in.Take(1) ? -1 : 1;
      }
      s.lengths[t][i] = static_cast<uint8_t>(current);
    }
    decoding[t].Build(s.lengths[t], b.alphabet);
  }
  const int end = b.alphabet - 1;
  for (size_t i = 0;; ++i) {
    if (i / kGroupSize >= selectors || in.Over()) return false;
    int sym = decoding[s.selectors[i / kGroupSize]].Decode(in);
    if (sym < 0) return false;
    b.symbols.push_back(static_cast<uint16_t>(sym));
    if (sym == end) break;
  }
  // The library writes exactly the selectors its symbols use; a stream with more is left as it is.
  if ((b.symbols.size() + kGroupSize - 1) / kGroupSize != selectors) return false;
  s.bits = StageBits(s, b.symbols, b.alphabet);
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> RecodeBzip2(const uint8_t* stream, size_t size) {
  MsbReader in(stream, size);
  if (size < 4 || in.Take(24) != 0x425A68) return std::nullopt;  // "BZh"
  const uint64_t level = in.Take(8);
  if (level < '1' || level > '9') return std::nullopt;
  MsbWriter out;
  out.Put(0x425A68, 24);
  out.Put(level, 8);
  while (true) {
    uint64_t magic = in.Take(48);
    if (in.Over()) return std::nullopt;
    if (magic == kEndMagic) break;
    if (magic != kBlockMagic) return std::nullopt;
    Block b;
    if (!ReadBlock(in, b)) return std::nullopt;
    Stage found = Search(b.symbols, b.alphabet, b.stage);
    const Stage& use = found.bits < b.stage.bits ? found : b.stage;
    out.Put(kBlockMagic, 48);
    out.Put(b.crc, 32);
    out.Put(0, 1);
    out.Put(b.origPtr, 24);
    out.Put(b.used16, 16);
    for (int i = 0; i < 16; ++i)
      if (b.used16 & (0x8000 >> i)) out.Put(b.used[i], 16);
    PutStage(out, use, b.symbols, b.alphabet);
  }
  uint64_t combined = in.Take(32);
  // Only the padding of the last byte may follow.
  if (in.Over() || (in.pos() + 7) / 8 != size) return std::nullopt;
  out.Put(kEndMagic, 48);
  out.Put(combined, 32);
  std::vector<uint8_t> made = out.Finish();
  if (made.size() > size) return std::nullopt;
  return made;
}

}  // namespace kestrin::builder
