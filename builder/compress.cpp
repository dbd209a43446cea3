#include "builder/compress.h"

namespace kestrin::builder {

int ZlibLevel(Level level) { return level == Level::Fast ? 1 : level == Level::Normal ? 6 : 12; }
int Bzip2Level(Level level) { return level == Level::Fast ? 1 : 9; }

Bytes Compressor::Stored(writer::Method method, const uint8_t* data, size_t size, Level level) {
  int libraryLevel = method == writer::Method::Zlib ? ZlibLevel(level) : Bzip2Level(level);
  Bytes out = streams_.Compress(method, data, size, libraryLevel, 1);
  out[0] = static_cast<uint8_t>(method);
  return out;
}

Bytes Compressor::Compress(const uint8_t* data, size_t size, Compression compression, Level level) {
  if (compression == Compression::Zlib) return Stored(writer::Method::Zlib, data, size, level);
  if (compression == Compression::Bzip2) return Stored(writer::Method::Bzip2, data, size, level);
  Bytes z = Stored(writer::Method::Zlib, data, size, level);
  Bytes b = Stored(writer::Method::Bzip2, data, size, level);
  if (b.size() < z.size()) return b;
  return z;
}

}  // namespace kestrin::builder
