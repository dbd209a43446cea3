#include "builder/compress.h"

#include <bzlib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "builder/bzip2_tables.h"
#include "builder/pieces.h"

namespace kestrin::builder {

int ZlibLevel(Level level, Compression compression) {
  if (level == Level::Fast) return 1;
  if (level == Level::Normal) return 6;
  return compression == Compression::Auto ? 12 : 10;
}
int Bzip2Level(Level level) { return level == Level::Fast ? 1 : 9; }

namespace {

constexpr size_t kProbeFrom = 256 << 10;  // smaller payloads always get the level's parse
constexpr size_t kProbeSample = 16 << 10;

// What three samples of a large payload (its start, middle and end) come to at libdeflate's fastest level.
// Data that all three shrink 16-fold is so repetitive that the lazy parser (9) makes it as small as the
// near-optimal one, in a sixth of the time; data that none of them shrinks by 1% is noise (compressed
// files, images), which the fastest level stores as well as any. Everything else keeps the level.
int LevelFor(libdeflate_compressor* fastest, const uint8_t* data, size_t size, int level) {
  if (level < 10 || size < kProbeFrom) return level;
  uint8_t out[kProbeSample];
  bool repetitive = true, noise = true;
  for (size_t at : {size_t{0}, size / 2 - kProbeSample / 2, size - kProbeSample}) {
    size_t n = libdeflate_deflate_compress(fastest, data + at, kProbeSample, out, sizeof out);
    if (n == 0) n = kProbeSample;  // did not fit: no smaller than the sample
    repetitive = repetitive && n * 16 <= kProbeSample;
    noise = noise && n * 100 >= kProbeSample * 99;
  }
  return repetitive ? 9 : noise ? 1 : level;
}

}  // namespace

Compressor::~Compressor() {
  for (libdeflate_compressor* c : deflaters_) libdeflate_free_compressor(c);
}

libdeflate_compressor* Compressor::Deflater(int level) {
  libdeflate_compressor*& c = deflaters_[static_cast<size_t>(level)];
  if (!c) c = libdeflate_alloc_compressor(level);
  if (!c) throw std::runtime_error("out of memory (zlib compressor)");
  return c;
}

int Compressor::ZlibLevelFor(const uint8_t* data, size_t size, Level level, Compression compression) {
  return LevelFor(Deflater(1), data, size, ZlibLevel(level, compression));
}

std::optional<Bytes> Compressor::Piece(const uint8_t* data, size_t size, Level level, Compression compression,
                                       bool last) {
  return DeflatePiece(Deflater(ZlibLevelFor(data, size, level, compression)), data, size, last);
}

namespace {

// A bzip2 stream of a small payload with its code tables searched again (builder/bzip2_tables.h), when that
// is shorter and reads back to the payload: for a few KiB the tables are a large share of the stream. Past
// 64 KiB the gain falls under 0.5% for as much time again as the library took.
constexpr size_t kRecodeBelow = 64 << 10;

void RecodeSmallBzip2(Bytes& stored, const uint8_t* data, size_t size) {
  if (size > kRecodeBelow) return;
  std::optional<Bytes> recoded = RecodeBzip2(stored.data() + 1, stored.size() - 1);
  if (!recoded || recoded->size() + 1 >= stored.size()) return;
  // A stream of our own making is read back before it replaces the library's.
  Bytes back(size + 1);
  unsigned int got = static_cast<unsigned int>(back.size());
  int r =
      BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &got, reinterpret_cast<char*>(recoded->data()),
                                 static_cast<unsigned int>(recoded->size()), 0, 0);
  if (r != BZ_OK || got != size || (size && std::memcmp(back.data(), data, size) != 0)) return;
  stored.resize(1);
  stored.insert(stored.end(), recoded->begin(), recoded->end());
}

}  // namespace

Bytes Compressor::Stored(writer::Method method, const uint8_t* data, size_t size, Level level,
                         Compression compression) {
  if (method != writer::Method::Zlib) {
    Bytes out = streams_.Compress(method, data, size, Bzip2Level(level), 1);
    out[0] = static_cast<uint8_t>(method);
    if (method == writer::Method::Bzip2) RecodeSmallBzip2(out, data, size);
    return out;
  }
  libdeflate_compressor* c = Deflater(ZlibLevelFor(data, size, level, compression));
  // The stream's bound is about the payload's size: made in untouched memory, then copied at its length.
  size_t bound = libdeflate_zlib_compress_bound(c, size);
  std::unique_ptr<uint8_t, decltype(&std::free)> scratch(static_cast<uint8_t*>(std::malloc(bound)), &std::free);
  if (!scratch) throw std::runtime_error("out of memory (compression buffer)");
  size_t n = libdeflate_zlib_compress(c, data, size, scratch.get(), bound);
  if (n == 0) throw std::runtime_error("zlib compression failed");
  Bytes out;
  out.reserve(1 + n);
  out.push_back(static_cast<uint8_t>(method));
  out.insert(out.end(), scratch.get(), scratch.get() + n);
  return out;
}

Bytes Compressor::Compress(const uint8_t* data, size_t size, Compression compression, Level level) {
  if (compression == Compression::Zlib) return Stored(writer::Method::Zlib, data, size, level, compression);
  if (compression == Compression::Bzip2) return Stored(writer::Method::Bzip2, data, size, level, compression);
  Bytes z = Stored(writer::Method::Zlib, data, size, level, compression);
  Bytes b = Stored(writer::Method::Bzip2, data, size, level, compression);
  if (b.size() < z.size()) return b;
  return z;
}

int ZlibStreamLevel(Level level) { return level == Level::Fast ? 1 : level == Level::Normal ? 6 : 9; }

StreamCompressor::StreamCompressor(writer::Method method, Level level, Sink sink, void* context)
    : method_(method), sink_(sink), context_(context), out_(1 << 20) {
  if (method == writer::Method::Zlib) {
    auto* z = new z_stream{};
    if (deflateInit2(z, ZlibStreamLevel(level), Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      delete z;
      throw std::runtime_error("out of memory (zlib)");
    }
    state_ = z;
  } else if (method == writer::Method::Bzip2) {
    auto* b = new bz_stream{};
    int r = BZ2_bzCompressInit(b, Bzip2Level(level), 0, 0);
    if (r != BZ_OK) {
      delete b;
      throw std::runtime_error(r == BZ_MEM_ERROR ? "out of memory (bzip2)"
                                                 : "bzip2 compression failed (" + std::to_string(r) + ")");
    }
    state_ = b;
  } else {
    throw std::runtime_error("payloads are always compressed");
  }
  uint8_t methodByte = static_cast<uint8_t>(method);
  sink_(context_, &methodByte, 1);
}

StreamCompressor::~StreamCompressor() {
  if (method_ == writer::Method::Zlib) {
    deflateEnd(static_cast<z_stream*>(state_));
    delete static_cast<z_stream*>(state_);
  } else {
    BZ2_bzCompressEnd(static_cast<bz_stream*>(state_));
    delete static_cast<bz_stream*>(state_);
  }
}

void StreamCompressor::Feed(const uint8_t* data, size_t size) {
  // The libraries count in unsigned int: feed at most 1 GiB at a time.
  while (size > 0) {
    size_t n = size < (1u << 30) ? size : (1u << 30);
    Run(data, n, false);
    data += n;
    size -= n;
  }
}

void StreamCompressor::Finish() { Run(nullptr, 0, true); }

void StreamCompressor::Run(const uint8_t* data, size_t size, bool finish) {
  static uint8_t noBytes = 0;  // the libraries refuse a null source
  uint8_t* in = data ? const_cast<uint8_t*>(data) : &noBytes;
  if (method_ == writer::Method::Zlib) {
    z_stream* z = static_cast<z_stream*>(state_);
    z->next_in = in;
    z->avail_in = static_cast<unsigned>(size);
    while (true) {
      z->next_out = out_.data();
      z->avail_out = static_cast<unsigned>(out_.size());
      int r = deflate(z, finish ? Z_FINISH : Z_NO_FLUSH);
      if (r == Z_STREAM_ERROR) throw std::runtime_error("zlib compression failed");
      size_t made = out_.size() - z->avail_out;
      if (made) sink_(context_, out_.data(), made);
      if (finish ? r == Z_STREAM_END : z->avail_in == 0 && z->avail_out != 0) return;
    }
  }
  bz_stream* b = static_cast<bz_stream*>(state_);
  b->next_in = reinterpret_cast<char*>(in);
  b->avail_in = static_cast<unsigned>(size);
  while (true) {
    b->next_out = reinterpret_cast<char*>(out_.data());
    b->avail_out = static_cast<unsigned>(out_.size());
    int r = BZ2_bzCompress(b, finish ? BZ_FINISH : BZ_RUN);
    if (r != BZ_RUN_OK && r != BZ_FINISH_OK && r != BZ_STREAM_END)
      throw std::runtime_error("bzip2 compression failed (" + std::to_string(r) + ")");
    size_t made = out_.size() - b->avail_out;
    if (made) sink_(context_, out_.data(), made);
    if (finish ? r == BZ_STREAM_END : b->avail_in == 0) return;
  }
}

}  // namespace kestrin::builder
