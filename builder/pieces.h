// One zlib stream made of pieces compressed apart, so that a large file keeps every core busy. Each piece
// is a raw deflate stream of its own; every piece but the last has the final bit of its last block cleared
// and ends in an empty stored block, so the next piece starts on a byte boundary of one ongoing stream
// (what a full flush leaves). The pieces share no history: a piece starts without the 32 KiB before it,
// which costs a little ratio at each join. A plain inflate reads the whole as one stream.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

struct libdeflate_compressor;

namespace kestrin::builder {

using Bytes = std::vector<uint8_t>;

// Where the last block of a raw deflate stream starts and where the stream ends, in bits from its first
// byte. Nothing when the bytes are no complete deflate stream that ends in their last byte.
struct DeflateEnd {
  uint64_t lastBlockBit = 0;
  uint64_t endBit = 0;
};
std::optional<DeflateEnd> FindDeflateEnd(const uint8_t* data, size_t size);

// The raw deflate form of one piece; a piece that is not the last ends open, ready for the next one.
// Nothing when the compressor's stream cannot be read back to its end (the caller compresses whole).
std::optional<Bytes> DeflatePiece(libdeflate_compressor* compressor, const uint8_t* data, size_t size, bool last);

// The zlib stream of `data` from its pieces in order (the raw forms from DeflatePiece): header, pieces,
// adler32 of the whole. `headroom` zero bytes come first, for the caller's method byte.
Bytes JoinPieces(const std::vector<Bytes>& pieces, const uint8_t* data, size_t size, size_t headroom);

// Where a payload of `size` bytes is cut: none below two pieces' worth, else `size / pieceSize` pieces of
// equal length (the last takes the remainder). The cuts depend on the size alone, never on the threads.
std::vector<size_t> PieceStarts(uint64_t size, uint64_t pieceSize);

}  // namespace kestrin::builder
