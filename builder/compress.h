// Payload compression for the builder: zlib streams through libdeflate, bzip2 through libbz2, or both
// with the smaller kept. One Compressor per thread; it keeps its libdeflate state between files.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

struct libdeflate_compressor;

namespace kestrin::builder {

using Bytes = std::vector<uint8_t>;

enum class Compression { Zlib, Bzip2, Auto };
enum class Level { Fast, Normal, Max };

class Compressor {
 public:
  Compressor() = default;
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // The stored form of a payload: method byte (1 zlib, 2 bzip2) and the stream. "Auto" keeps the
  // smaller of the two; a tie keeps zlib, which decompresses faster. Throws std::runtime_error.
  Bytes Compress(const uint8_t* data, size_t size, Compression compression, Level level);

 private:
  Bytes Zlib(const uint8_t* data, size_t size, Level level);
  ::libdeflate_compressor* zlib_ = nullptr;
  int zlibLevel_ = 0;
};

// The levels each library gets.
int ZlibLevel(Level level);
int Bzip2Level(Level level);

}  // namespace kestrin::builder
