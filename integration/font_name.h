// The full name of a TrueType font, read from the font file's naming table: it names the font's value
// in the registry's font list.
#pragma once
#include <stdint.h>

namespace kestrin {

constexpr uint32_t kFontNameCapacity = 520;

// Fills name (kFontNameCapacity bytes) with the text of the last Macintosh full-name record (platform 1,
// name 4), byte for byte, at most 519 bytes. Empty when the file cannot be read, is not a TrueType file,
// has no "name" table among its first 40 tables, or a table or record points outside the file.
void ReadFontName(const char* path, char* name);

}  // namespace kestrin
