// The builder's compressors: zlib streams made in pieces and joined, read back by zlib's own inflate (the
// setup program's decoder) whatever the content, the level and the bits a piece ends on; bzip2 streams with
// their code tables searched again, read back by the library's decoder and never longer.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "builder/bzip2_tables.h"
#include "builder/compress.h"
#include "builder/pieces.h"
#include "tests/unit/builder_fixtures.h"

namespace kestrin {
namespace {

using builder::Bytes;
using test::Noise;

// A plain inflate of the whole stream: it must end exactly at the stream's end with a matching adler32.
std::optional<Bytes> Inflate(const Bytes& stream, size_t size) {
  // One byte more than expected, so a stream that unpacks too long shows up: one extra byte makes
  // the caller's comparison fail, more makes zlib run out of room and return an error. It also
  // keeps the buffer non-empty when size is 0.
  Bytes out(size + 1);
  uLongf got = out.size();
  uLong used = stream.size();
  // uncompress2 sets used to the input bytes it consumed. It can succeed with bytes left over
  // after the adler32, so the count is compared as well.
  if (uncompress2(out.data(), &got, stream.data(), &used) != Z_OK || used != stream.size()) return std::nullopt;
  out.resize(got);
  return out;
}

// Word text fixed by n and seed, so every run compresses the same bytes. The word comes from bits
// 16 and up because the low bits of this kind of generator repeat after very few steps. About one
// separator in eleven is a newline.
Bytes Text(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"setup", "archive", "payload", "record", "folder", "stream", "the", "of"};
  std::string s;
  while (s.size() < n) {
    seed = seed * 1103515245u + 12345u;
    s += kWords[(seed >> 16) % 8];
    s += (seed >> 8) % 11 ? " " : "\n";
  }
  // The loop stops after a whole word and separator, usually past n; the cut makes the length
  // exact, and n = 0 gives an empty result.
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Text, noise (stored blocks), long runs and a mix of the three in turns.
std::vector<std::pair<std::string, Bytes>> Contents() {
  Bytes runs;
  // Alternating runs of 'a' and 'b', 50 bytes, then 51, up to 349 before the lengths start over.
  // The total ends a little above 300000.
  for (int i = 0; runs.size() < 300000; ++i) runs.insert(runs.end(), static_cast<size_t>(50 + i % 300), "ab"[i % 2]);
  Bytes mixed;
  for (uint32_t i = 0; i < 12; ++i) {
    // The part sizes grow with i (text of 20000, then 22931 bytes; noise of 15311, then 16244), so
    // the changes of content don't line up with the piece sizes.
    Bytes part = i % 3 == 0 ? Text(20000 + 977 * i, i) : i % 3 == 1 ? Noise(15000 + 311 * i, i) : Bytes(9000, 0);
    mixed.insert(mixed.end(), part.begin(), part.end());
  }
  return {{"text", Text(400000, 1)}, {"noise", Noise(200000, 2)}, {"runs", runs}, {"mixed", mixed}};
}

// Cuts data where PieceStarts says, compresses each piece with one shared compressor and joins the
// results into a zlib stream. The data must be long enough for at least two pieces. endBits is
// appended to, never cleared, so a caller can gather values over many calls.
Bytes JoinedStream(const Bytes& data, uint64_t pieceSize, int level, std::vector<unsigned>* endBits = nullptr) {
  std::vector<size_t> starts = builder::PieceStarts(data.size(), pieceSize);
  EXPECT_GE(starts.size(), 2u);
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<Bytes> pieces;
  for (size_t k = 0; k < starts.size(); ++k) {
    // The last piece runs to the end of the data and so takes the remainder: 10 bytes with starts
    // 0, 3 and 6 give pieces of 3, 3 and 4 bytes.
    size_t end = k + 1 < starts.size() ? starts[k + 1] : data.size();
    const bool last = k + 1 == starts.size();
    if (endBits && !last) {
      // Where the piece as compressed ends within its last byte: the join takes another byte below 3 free bits.
      Bytes raw(libdeflate_deflate_compress_bound(c, end - starts[k]));
      // The buffer must shrink to the bytes written, since FindDeflateEnd refuses a stream with
      // anything after its end.
      raw.resize(libdeflate_deflate_compress(c, data.data() + starts[k], end - starts[k], raw.data(), raw.size()));
      std::optional<builder::DeflateEnd> e = builder::FindDeflateEnd(raw.data(), raw.size());
      EXPECT_TRUE(e.has_value());
      // endBit is one past the last bit used, so the low three bits count the bits taken in the
      // last byte, with 0 meaning a full byte.
      if (e) endBits->push_back(static_cast<unsigned>(e->endBit & 7));
    }
    std::optional<Bytes> piece = builder::DeflatePiece(c, data.data() + starts[k], end - starts[k], last);
    EXPECT_TRUE(piece.has_value()) << "piece " << k;
    // A failed piece is recorded above and replaced by an empty one, so the loop goes on and the
    // compressor is still freed.
    pieces.push_back(piece.value_or(Bytes{}));
  }
  libdeflate_free_compressor(c);
  return builder::JoinPieces(pieces, data.data(), data.size(), 0);
}

TEST(ZlibPieces, JoinedPiecesInflateToTheWholeForEveryContentAndLevel) {
  std::vector<unsigned> endBits;
  for (const auto& [name, data] : Contents()) {
    for (int level : {1, 6, 10, 12}) {
      for (uint64_t pieceSize : {uint64_t{1000}, uint64_t{4096 + 7}, uint64_t{65536}}) {
        SCOPED_TRACE(name + " level " + std::to_string(level) + " pieces of " + std::to_string(pieceSize));
        Bytes stream = JoinedStream(data, pieceSize, level, &endBits);
        std::optional<Bytes> back = Inflate(stream, data.size());
        ASSERT_TRUE(back.has_value()) << "zlib refuses the joined stream";
        EXPECT_TRUE(*back == data);
      }
    }
  }
  // Both ways of closing a piece were taken: within its last byte, and with one more byte.
  size_t tight = 0;
  // With used bits of 6, 7 or 0 the last byte has 2, 1 or no bits free, too few for a block's
  // three-bit header. At 5 exactly three are free, which still counts as fitting.
  for (unsigned used : endBits) tight += used == 0 || used > 5;
  EXPECT_GT(tight, 0u);
  EXPECT_GT(endBits.size() - tight, 0u);
}

TEST(ZlibPieces, TheEndOfAStreamIsFoundInEveryKindOfBlock) {
  // zlib's own deflate with fixed codes, and with full flushes, which leave empty stored blocks between.
  Bytes data = Text(100000, 7);
  for (int strategy : {Z_FIXED, Z_DEFAULT_STRATEGY}) {
    for (bool flushes : {false, true}) {
      SCOPED_TRACE(std::to_string(strategy) + (flushes ? " with flushes" : ""));
      z_stream z{};
      // Negative window bits make zlib write raw deflate without header or adler32, the form
      // FindDeflateEnd reads.
      ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, strategy), Z_OK);
      // Ample room matters: each step calls deflate once and has no loop for a full output buffer.
      Bytes raw(data.size() * 2 + 1000);
      z.next_out = raw.data();
      z.avail_out = static_cast<uInt>(raw.size());
      // With flushes the 100000 bytes go in as 15 steps, the last starting at 98014 and passed
      // with Z_FINISH. Without them a single Z_FINISH call takes everything.
      const size_t step = flushes ? 7001 : data.size();
      for (size_t at = 0; at < data.size(); at += step) {
        z.next_in = const_cast<Bytef*>(data.data() + at);
        z.avail_in = static_cast<uInt>(std::min(step, data.size() - at));
        ASSERT_NE(deflate(&z, at + step >= data.size() ? Z_FINISH : Z_FULL_FLUSH), Z_STREAM_ERROR);
      }
      raw.resize(z.total_out);
      deflateEnd(&z);
      std::optional<builder::DeflateEnd> end = builder::FindDeflateEnd(raw.data(), raw.size());
      ASSERT_TRUE(end.has_value());
      // Rounding the end up to whole bytes must give the stream's length: an end at bit 13 means
      // two bytes.
      EXPECT_EQ((end->endBit + 7) / 8, raw.size());
      EXPECT_LT(end->lastBlockBit, end->endBit);
      // Deflate fills bytes from the lowest bit, so bit 13 is bit 5 of byte 1. The last block's
      // header starts with the flag that marks it as final.
      EXPECT_EQ((raw[end->lastBlockBit / 8] >> (end->lastBlockBit % 8)) & 1, 1) << "the final bit";

      // A stream cut short or followed by more bytes is not taken for a whole one.
      EXPECT_FALSE(builder::FindDeflateEnd(raw.data(), raw.size() - 1).has_value());
      Bytes longer = raw;
      longer.push_back(0);
      EXPECT_FALSE(builder::FindDeflateEnd(longer.data(), longer.size()).has_value());
    }
  }
}

// Fewer than two full pieces give no starts at all, as with 2m - 1 bytes, and so does a piece size
// of 0. Otherwise a start is listed for each full piece and the remainder joins the last one.
TEST(ZlibPieces, PiecesDependOnTheSizeAlone) {
  struct Case {
    uint64_t size, pieceSize;
    std::vector<size_t> starts;
  };
  const uint64_t m = 1 << 20;
  for (const Case& c : std::vector<Case>{{0, m, {}},
                                         {2 * m - 1, m, {}},
                                         {2 * m, m, {0, m}},
                                         {5 * m + 3, m, {0, m, 2 * m, 3 * m, 4 * m}},
                                         {10, 3, {0, 3, 6}},
                                         {100, 0, {}}}) {
    SCOPED_TRACE(std::to_string(c.size) + " in pieces of " + std::to_string(c.pieceSize));
    EXPECT_EQ(builder::PieceStarts(c.size, c.pieceSize), c.starts);
  }
}

// Large payloads get a quick look first: very repetitive data takes the lazy parser, noise the fastest level,
// anything else (a repetitive start before text too) the level asked for; every stream still reads back.
TEST(ZlibLevels, LargeRepetitiveDataAndNoiseTakeCheaperLevelsThatReadBack) {
  // The unit is noise, so nothing inside it compresses; the only gain is in matching the copy 150
  // bytes back.
  Bytes unit = Noise(150, 8), repeats;
  while (repeats.size() < (1u << 20)) repeats.insert(repeats.end(), unit.begin(), unit.end());
  std::mt19937 random(3);
  Bytes noise(1u << 20);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random() >> 24);
  // The first 300 KiB repeat and 1 MiB of text follows, so a choice made from the start alone
  // would give the wrong level.
  Bytes startsRepetitive(repeats.begin(), repeats.begin() + (300 << 10));
  Bytes text = Text(1u << 20, 4);
  startsRepetitive.insert(startsRepetitive.end(), text.begin(), text.end());
  struct Case {
    std::string name;
    Bytes data;
    int level;
  };
  // The last case has the same content as the first but only 200000 bytes, and keeps level 10
  // because it is too small for the quick look.
  for (const Case& c : std::vector<Case>{{"repetitive", repeats, 9},
                                         {"noise", noise, 1},
                                         {"text", text, 10},
                                         {"repetitive, then text", startsRepetitive, 10},
                                         {"small repetitive", Bytes(repeats.begin(), repeats.begin() + 200000), 10}}) {
    SCOPED_TRACE(c.name);
    builder::Compressor compressor;
    EXPECT_EQ(compressor.ZlibLevelFor(c.data.data(), c.data.size(), builder::Level::Max, builder::Compression::Zlib),
              c.level);
    Bytes stored = compressor.Stored(writer::Method::Zlib, c.data.data(), c.data.size(), builder::Level::Max,
                                     builder::Compression::Zlib);
    ASSERT_EQ(stored[0], 1);
    // One byte precedes the zlib stream in the stored form, so inflating starts at the second.
    std::optional<Bytes> back = Inflate(Bytes(stored.begin() + 1, stored.end()), c.data.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == c.data);
  }
}

Bytes Bzip2(const Bytes& data, int blockSize) {
  // bzip2's documented worst case is one percent growth plus 600 bytes. On return size holds the
  // real length.
  unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
  Bytes out(size);
  // An empty vector may hand out a null pointer, which the library rejects as a bad parameter even
  // for length 0, so empty input points here instead.
  static char none = 0;
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                     data.empty() ? &none : reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())),
                                     static_cast<unsigned int>(data.size()), blockSize, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

std::optional<Bytes> Bunzip(const Bytes& stream, size_t size) {
  Bytes out(size + 1);
  unsigned int got = static_cast<unsigned int>(out.size());
  if (BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &got,
                                 reinterpret_cast<char*>(const_cast<uint8_t*>(stream.data())),
                                 static_cast<unsigned int>(stream.size()), 0, 0) != BZ_OK)
    return std::nullopt;
  out.resize(got);
  return out;
}

TEST(Bzip2Tables, RecodedStreamsReadBackAndAreNeverLonger) {
  Bytes everyByte;
  // 7 is odd, so i * 7 modulo 256 passes through all 256 values, each 16 times in 4096 bytes.
  for (int i = 0; i < 4096; ++i) everyByte.push_back(static_cast<uint8_t>(i * 7));
  Bytes runs;
  // Runs of 1 to 300 bytes all occur, as one full round takes 45150 bytes. That covers runs below
  // the four bytes at which bzip2 starts run coding, and runs above the 255 one run code can hold.
  for (int i = 0; runs.size() < 50000; ++i) runs.insert(runs.end(), static_cast<size_t>(1 + i % 300), "xyz"[i % 3]);
  struct Case {
    std::string name;
    Bytes data;
    int blockSize;
  };
  std::vector<Case> cases = {{"empty", {}, 9},
                             {"one byte", {'a'}, 9},
                             {"every byte value", everyByte, 9},
                             {"runs", runs, 9},
                             {"noise", Noise(30000, 4), 9}};
  for (size_t n : {60, 700, 3000, 20000, 65536}) cases.push_back({"text " + std::to_string(n), Text(n, 3), 9});
  // Block size 1 means blocks of about 100000 bytes, so this text needs three. bzip2 blocks don't
  // start on byte borders, so a shorter first block shifts the bits of those after it.
  cases.push_back({"three blocks", Text(250000, 5), 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes library = Bzip2(c.data, c.blockSize);
    std::optional<Bytes> recoded = builder::RecodeBzip2(library.data(), library.size());
    ASSERT_TRUE(recoded.has_value());
    EXPECT_LE(recoded->size(), library.size());
    std::optional<Bytes> back = Bunzip(*recoded, c.data.size());
    ASSERT_TRUE(back.has_value()) << "the library refuses the recoded stream";
    EXPECT_TRUE(*back == c.data);
  }
}

// What the search is for: a small text's stream loses much of its tables' cost.
TEST(Bzip2Tables, SmallTextsComeOutSmallerThanTheLibraryMakesThem) {
  // Sizes are summed over 20 texts of 500 to 4300 bytes, so the gain is required of the total and
  // not of each text.
  size_t library = 0, recoded = 0;
  for (uint32_t seed = 0; seed < 20; ++seed) {
    Bytes data = Text(500 + 200 * seed, seed);
    Bytes stream = Bzip2(data, 9);
    std::optional<Bytes> r = builder::RecodeBzip2(stream.data(), stream.size());
    ASSERT_TRUE(r.has_value());
    library += stream.size();
    recoded += r->size();
  }
  // Multiplying before dividing keeps the integer bound precise: for a library total of 10000 the
  // recoded one must stay below 9800.
  EXPECT_LT(recoded, library * 98 / 100);
}

TEST(Bzip2Tables, StreamsThatAreNotWholeAreLeftAlone) {
  Bytes stream = Bzip2(Text(5000, 1), 9);
  // The stream ends in a 32-bit checksum and at most 7 bits of padding, so losing three bytes cuts
  // into the checksum while the blocks stay complete.
  Bytes cut(stream.begin(), stream.end() - 3);
  Bytes longer = stream;
  longer.push_back(0x55);
  Bytes otherMagic = stream;
  otherMagic[0] = 'C';
  Bytes brokenBlock = stream;
  // The stream header takes four bytes, so index 5 is the second byte of the first block's magic.
  brokenBlock[5] ^= 0x40;  // inside the block magic
  for (const Bytes* b : {&cut, &longer, &otherMagic, &brokenBlock})
    EXPECT_FALSE(builder::RecodeBzip2(b->data(), b->size()).has_value());
}

}  // namespace
}  // namespace kestrin
