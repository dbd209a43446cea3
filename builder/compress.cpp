#include "builder/compress.h"

#include <bzlib.h>
#include <libdeflate.h>

#include <stdexcept>

namespace kestrin::builder {

namespace {

constexpr uint8_t kMethodZlib = 1, kMethodBzip2 = 2;

Bytes Bzip2(const uint8_t* data, size_t size, Level level) {
  if (size > 0x7FFFFFFFu - 0x7FFFFFFFu / 100 - 600) throw std::runtime_error("file too large for bzip2");
  unsigned int cap = static_cast<unsigned int>(size + size / 100 + 600);
  Bytes out(1 + size_t{cap});
  out[0] = kMethodBzip2;
  // The library refuses a null source even for no bytes, and an empty file comes with none.
  static const char kNoBytes = 0;
  const char* source = size ? reinterpret_cast<const char*>(data) : &kNoBytes;
  int r = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 1), &cap, const_cast<char*>(source),
                                   static_cast<unsigned int>(size), Bzip2Level(level), 0, 0);
  if (r == BZ_MEM_ERROR) throw std::runtime_error("out of memory (bzip2)");
  if (r != BZ_OK) throw std::runtime_error("bzip2 compression failed (" + std::to_string(r) + ")");
  out.resize(1 + size_t{cap});
  return out;
}

}  // namespace

int ZlibLevel(Level level) { return level == Level::Fast ? 1 : level == Level::Normal ? 6 : 12; }
int Bzip2Level(Level level) { return level == Level::Fast ? 1 : 9; }

Compressor::~Compressor() { libdeflate_free_compressor(zlib_); }

Bytes Compressor::Zlib(const uint8_t* data, size_t size, Level level) {
  int want = ZlibLevel(level);
  if (!zlib_ || zlibLevel_ != want) {
    libdeflate_free_compressor(zlib_);
    zlib_ = libdeflate_alloc_compressor(want);
    zlibLevel_ = want;
    if (!zlib_) throw std::runtime_error("out of memory (zlib compressor)");
  }
  Bytes out(1 + libdeflate_zlib_compress_bound(zlib_, size));
  out[0] = kMethodZlib;
  size_t n = libdeflate_zlib_compress(zlib_, data, size, out.data() + 1, out.size() - 1);
  if (n == 0) throw std::runtime_error("zlib compression failed");
  out.resize(1 + n);
  return out;
}

Bytes Compressor::Compress(const uint8_t* data, size_t size, Compression compression, Level level) {
  if (compression == Compression::Zlib) return Zlib(data, size, level);
  if (compression == Compression::Bzip2) return Bzip2(data, size, level);
  Bytes z = Zlib(data, size, level);
  Bytes b = Bzip2(data, size, level);
  if (b.size() < z.size()) return b;
  return z;
}

}  // namespace kestrin::builder
