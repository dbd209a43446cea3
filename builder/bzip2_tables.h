// A bzip2 stream with its Huffman stage made again. The block-sorting and the move-to-front coding stay as
// the library made them; what is chosen anew is how many code tables each block has (2 to 6), which table
// codes each group of 50 symbols and the code lengths, searched for the fewest bits with the cost of the
// tables and of the selectors counted in. For small payloads the tables are a large share of the stream
// (a table for 40 symbols costs some 15 bytes) and the library's fixed choice of their number by the
// block's length leaves much over. The result is a standard stream that any bzip2 decoder reads.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <vector>

namespace kestrin::builder {

// The stream with each block's Huffman stage searched again; nothing when `stream` is no bzip2 stream this
// reader takes apart (the caller keeps it as it is). Never longer than the stream given.
std::optional<std::vector<uint8_t>> RecodeBzip2(const uint8_t* stream, size_t size);

}  // namespace kestrin::builder
