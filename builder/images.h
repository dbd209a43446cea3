// Images of the setup program: BMP files read and checked, and the generated default wizard images.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace kestrin::builder {

using Bytes = std::vector<uint8_t>;

// A device-independent bitmap as the setup program draws it: BITMAPINFOHEADER (40 bytes), colour table,
// pixel bits, with nothing between them.
struct PackedImage {
  Bytes bytes;
  int32_t width = 0, height = 0;  // height as drawn (positive)
  uint16_t bitCount = 0;
};

// Reads a BMP file into packed form. Headers larger than 40 bytes (V4, V5) are cut to 40 bytes; a gap
// before the pixel bits is dropped. Throws std::runtime_error naming what is wrong.
PackedImage PackedImageFromBmp(const Bytes& file);
// A whole BMP file (14-byte file header, then the packed image), as background images are stored.
Bytes BmpFile(const PackedImage& image);

// The generated defaults: a vertical gradient for the side panel and a small emblem for the header.
PackedImage DefaultSideImage(int32_t width, int32_t height);
PackedImage DefaultHeaderImage(int32_t size);

}  // namespace kestrin::builder
