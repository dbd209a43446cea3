// Payload compression for the builder: the project's method and level mapped onto the archive writer's
// compressor, or both methods with the smaller kept. One Compressor per thread.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <optional>
#include <vector>

#include "archive/writer.h"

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
  // The stored form with one method, zlib at the level ZlibLevel gives for the project's compression.
  Bytes Stored(writer::Method method, const uint8_t* data, size_t size, Level level, Compression compression);
  // One piece of a zlib stream made in pieces (builder/pieces.h), at the same level; nothing when the
  // piece cannot be joined (the caller then compresses the whole). Throws std::runtime_error.
  std::optional<Bytes> Piece(const uint8_t* data, size_t size, Level level, Compression compression, bool last);
  // The libdeflate level for these bytes: ZlibLevel's, but from 256 KiB on a quick look at three samples
  // may take 9 for very repetitive data and 1 for noise, which come out as small either way.
  int ZlibLevelFor(const uint8_t* data, size_t size, Level level, Compression compression);

 private:
  ::libdeflate_compressor* Deflater(int level);  // made once per level and kept
  writer::Compressor streams_;                   // bzip2
  std::array<::libdeflate_compressor*, 13> deflaters_{};
};

// One stored payload made a block at a time, for files too large to hold whole: bzip2 through its stream
// calls (the same bytes as the whole-buffer call for the same block size), zlib through zlib's deflate at
// its own levels (other bytes than the whole-file compressor makes; decompressors read both). Each call to
// the sink hands on the next bytes of the stored form, the method byte first. Throws std::runtime_error.
class StreamCompressor {
 public:
  using Sink = void (*)(void* context, const uint8_t* data, size_t size);
  StreamCompressor(writer::Method method, Level level, Sink sink, void* context);
  ~StreamCompressor();
  StreamCompressor(const StreamCompressor&) = delete;
  StreamCompressor& operator=(const StreamCompressor&) = delete;
  void Feed(const uint8_t* data, size_t size);
  void Finish();

 private:
  void Run(const uint8_t* data, size_t size, bool finish);
  writer::Method method_;
  Sink sink_;
  void* context_;
  void* state_ = nullptr;  // z_stream or bz_stream
  Bytes out_;
};

// The levels each library gets (zlib's own deflate: 1..9).
int ZlibStreamLevel(Level level);
// The levels each library gets. libdeflate's "max" is 10, its first level that parses for the smallest
// stream: 11 and 12 take a third and a half longer again for some 0.5% less. "Auto" exists for the smallest
// file and takes 12.
int ZlibLevel(Level level, Compression compression);
int Bzip2Level(Level level);

}  // namespace kestrin::builder
