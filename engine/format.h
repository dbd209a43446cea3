// Filling in the message texts of the archive. The texts are outside input, so only "%s", "%d" and
// "%%" are interpreted; anything else after a '%' is copied as it stands.
#pragma once
#include <stdint.h>

namespace kestrin {

// Writes pattern into out (capacity bytes, always terminated, cut when full) with every "%s" replaced
// by text (none: the empty text) and every "%d" by number.
void FormatText(char* out, uint32_t capacity, const char* pattern, const char* text, int32_t number);

}  // namespace kestrin
