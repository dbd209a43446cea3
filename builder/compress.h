// Payload compression for the builder: the project's method and level mapped onto the archive writer's
// compressor, or both methods with the smaller kept. One Compressor per thread.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "archive/writer.h"

namespace kestrin::builder {

using Bytes = std::vector<uint8_t>;

enum class Compression { Zlib, Bzip2, Auto };
enum class Level { Fast, Normal, Max };

class Compressor {
 public:
  // The stored form of a payload: method byte (1 zlib, 2 bzip2) and the stream. "Auto" keeps the
  // smaller of the two; a tie keeps zlib, which decompresses faster. Throws std::runtime_error.
  Bytes Compress(const uint8_t* data, size_t size, Compression compression, Level level);

 private:
  Bytes Stored(writer::Method method, const uint8_t* data, size_t size, Level level);
  writer::Compressor streams_;
};

// The levels each library gets.
int ZlibLevel(Level level);
int Bzip2Level(Level level);

}  // namespace kestrin::builder
