/*
 * Turns BMP files into packed bitmaps, which are a 40-byte header, a colour table and the pixel
 * rows in one buffer, and draws two default images in the same form. Input is checked against the
 * file's real size before anything is copied, and input that fails throws std::runtime_error. The
 * drawn images are computed from the top row down, then passed to a helper that writes the header
 * and stores the rows bottom-up with padding. Going back to a file puts the 14-byte file header in
 * front again, with the pixel offset worked out from the packed header.
 */
#include "builder/images.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "archive/bytes.h"
#include "archive/writer.h"

namespace kestrin::builder {

namespace {

constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2;

using writer::Put16;
using writer::Put32;

// Rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 120 bits, which round up to
// 4 words or 16 bytes. The 64-bit arithmetic keeps large widths from overflowing.
uint64_t RowBytes(int64_t width, uint16_t bitCount) { return ((uint64_t(width) * bitCount + 31) / 32) * 4; }

// The colour-table size that the setup program assumes when it looks for the pixel bits.
uint64_t ColourTableBytes(uint32_t clrUsed, uint16_t bitCount) {
  // Zero stands for a full table: 4 bits give 16 entries or 64 bytes, and depths above 8 have
  // none.
  if (clrUsed != 0) return uint64_t{clrUsed} * 4;
  return bitCount <= 8 ? (uint64_t{1} << bitCount) * 4 : 0;
}

// The input must hold width * height * 3 bytes, blue first, with no row padding.
PackedImage Rgb24(int32_t width, int32_t height, const std::vector<uint8_t>& bgrTopDown) {
  PackedImage img;
  img.width = width;
  img.height = height;
  img.bitCount = 24;
  uint64_t row = RowBytes(width, 24);
  Bytes& b = img.bytes;
  Put32(b, kInfoHeaderSize);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height));  // bottom-up
  Put16(b, 1);
  Put16(b, 24);
  Put32(b, kBiRgb);
  Put32(b, static_cast<uint32_t>(row * height));
  Put32(b, 2835);  // 72 dpi
  Put32(b, 2835);
  Put32(b, 0);
  Put32(b, 0);
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t* src = &bgrTopDown[size_t(y) * width * 3];
    b.insert(b.end(), src, src + size_t(width) * 3);
    b.resize(b.size() + (row - size_t(width) * 3), 0);
  }
  return img;
}

// The palette must be 256 entries of four bytes, 1024 in all, because the header declares 256
// colours and the pixels follow the palette directly.
PackedImage Indexed8(int32_t width, int32_t height, const Bytes& palette, const std::vector<uint8_t>& topDown) {
  PackedImage img;
  img.width = width;
  img.height = height;
  img.bitCount = 8;
  uint64_t row = RowBytes(width, 8);
  Bytes& b = img.bytes;
  Put32(b, kInfoHeaderSize);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height));
  Put16(b, 1);
  Put16(b, 8);
  Put32(b, kBiRgb);
  Put32(b, static_cast<uint32_t>(row * height));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 256);
  Put32(b, 0);
  b.insert(b.end(), palette.begin(), palette.end());
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t* src = &topDown[size_t(y) * width];
    b.insert(b.end(), src, src + width);
    b.resize(b.size() + (row - size_t(width)), 0);
  }
  return img;
}

// Linear from a at t = 0 to b at t = 1, rounded: Mix(110, 205, 0.5) is 157.5 and gives 158.
// Clamping comes before the cast, which would otherwise wrap.
uint8_t Mix(double a, double b, double t) {
  double v = a + (b - a) * t;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
}

}  // namespace

PackedImage PackedImageFromBmp(const Bytes& f) {
  if (f.size() < 14 + kInfoHeaderSize || f[0] != 'B' || f[1] != 'M') throw std::runtime_error("not a BMP file");
  uint32_t bitsAt = le32(&f[10]);
  uint32_t headerSize = le32(&f[14]);
  // Longer headers are accepted because their first 40 bytes have the same layout, and just those
  // are copied to the output.
  if (headerSize < kInfoHeaderSize || headerSize > f.size() - 14)
    throw std::runtime_error("unsupported BMP header (only BITMAPINFOHEADER and later forms)");
  const uint8_t* h = &f[14];
  int32_t width = lei32(h + 4), height = lei32(h + 8);
  uint16_t planes = le16(h + 12), bitCount = le16(h + 14);
  uint32_t compression = le32(h + 16), clrUsed = le32(h + 32);
  // A negative height means rows stored top-down and is allowed. INT32_MIN is refused because
  // std::abs cannot represent its positive value.
  if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1)
    throw std::runtime_error("invalid BMP dimensions");
  // The limit also keeps sizes within 32 bits: 8192 by 8192 at 32 bits per pixel is 256 MiB.
  if (width > 8192 || std::abs(height) > 8192) throw std::runtime_error("BMP larger than 8192 pixels");
  if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
    throw std::runtime_error("unsupported BMP bit depth " + std::to_string(bitCount));
  bool rle = (compression == kBiRle8 && bitCount == 8) || (compression == kBiRle4 && bitCount == 4);
  if (compression != kBiRgb && !rle)
    throw std::runtime_error("unsupported BMP compression " + std::to_string(compression) +
                             " (save it uncompressed, for example as 24-bit)");
  if (bitCount > 8 && clrUsed != 0) clrUsed = 0;  // an optional table the setup program does not need
  uint64_t table = ColourTableBytes(clrUsed, bitCount);
  // This also bounds the copy below: an 8-bit image has room for 1024 table bytes, exactly 256
  // entries.
  if (bitCount <= 8 && clrUsed > (1u << bitCount)) throw std::runtime_error("BMP colour table too large");
  uint64_t tableAt = 14 + uint64_t{headerSize};
  if (tableAt + table > f.size()) throw std::runtime_error("BMP colour table runs past the end of the file");
  uint64_t bits;
  if (rle) {
    bits = le32(h + 20);  // biSizeImage is required for compressed bitmaps
    if (bits == 0) throw std::runtime_error("RLE BMP without an image size");
  } else {
    bits = RowBytes(width, bitCount) * static_cast<uint64_t>(std::abs(height));
  }
  // The sum is made in 64 bits so a large offset cannot wrap past the check. A gap between table
  // and pixels is allowed and is dropped in the output.
  if (bitsAt < tableAt + table || uint64_t{bitsAt} + bits > f.size())
    throw std::runtime_error("BMP pixel data runs past the end of the file");

  PackedImage img;
  img.width = width;
  // The packed header keeps the sign of the height, so top-down pixels are still read the right
  // way up although this field is positive.
  img.height = std::abs(height);
  img.bitCount = bitCount;
  // A palette made from an 8-bit image takes 256 entries: a shorter table is filled up with black, so
  // nothing past the table is ever read as colours.
  uint64_t tableOut = bitCount == 8 ? 1024 : table;
  img.bytes.assign(kInfoHeaderSize + tableOut + bits, 0);
  uint8_t* out = img.bytes.data();
  std::memcpy(out, h, kInfoHeaderSize);
  put32(out, kInfoHeaderSize);
  // The count must agree with the table written: a 16-colour table in an 8-bit image grows from 64
  // to 1024 bytes, and zero then means all 256 entries.
  if (bitCount > 8 || tableOut != table) put32(out + 32, 0);
  std::memcpy(out + kInfoHeaderSize, f.data() + tableAt, table);
  std::memcpy(out + kInfoHeaderSize + tableOut, f.data() + bitsAt, bits);
  return img;
}

Bytes BmpFile(const PackedImage& image) {
  Bytes b{'B', 'M'};
  Put32(b, static_cast<uint32_t>(14 + image.bytes.size()));
  Put32(b, 0);
  uint32_t clrUsed = le32(&image.bytes[32]);
  // The pixel offset follows from the packed header: 14 + 40 + 1024 = 1078 for a full 8-bit
  // palette, 54 for 24-bit without a table.
  Put32(b, static_cast<uint32_t>(14 + kInfoHeaderSize + ColourTableBytes(clrUsed, image.bitCount)));
  b.insert(b.end(), image.bytes.begin(), image.bytes.end());
  return b;
}

PackedImage DefaultSideImage(int32_t width, int32_t height) {
  // Deep blue at the top to a lighter steel blue at the bottom, with a soft diagonal sheen. Eight bits per
  // pixel: the palette is the gradient itself, so the image stays small and a 256-colour display can use
  // it as its palette.
  Bytes palette;
  for (int k = 0; k < 256; ++k) {
    double t = k / 255.0;
    palette.push_back(Mix(110, 205, t));  // blue
    palette.push_back(Mix(52, 150, t));   // green
    palette.push_back(Mix(22, 92, t));    // red
    palette.push_back(0);
  }
  std::vector<uint8_t> index(size_t(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    // A single row would divide by zero, so it takes the top colour.
    double t = height > 1 ? double(y) / (height - 1) : 0;
    for (int32_t x = 0; x < width; ++x) {
      double d = (double(x) / width + double(y) / height) * 0.5;
      double sheen = std::exp(-std::pow((d - 0.62) / 0.10, 2));
      // The weights add up to 1, so the index stays within the palette. At the bottom row away
      // from the sheen, 0.78 gives index 199, and the sheen adds at most 0.22 where d is 0.62.
      index[size_t(y) * width + x] = Mix(0, 255, t * 0.78 + sheen * 0.22);
    }
  }
  return Indexed8(width, height, palette, index);
}

PackedImage DefaultHeaderImage(int32_t size) {
  // A shaded disc on white, edges blended so it looks smooth at this small size.
  std::vector<uint8_t> px(size_t(size) * size * 3, 255);
  double c = (size - 1) / 2.0, r = size * 0.42;
  for (int32_t y = 0; y < size; ++y) {
    for (int32_t x = 0; x < size; ++x) {
      double dx = x - c, dy = y - c;
      double dist = std::sqrt(dx * dx + dy * dy);
      // The edge fades over one pixel: a pixel centre exactly at the radius is half covered, one
      // half a pixel further in is fully covered, and one half a pixel further out stays white.
      double cover = std::clamp(r - dist + 0.5, 0.0, 1.0);
      // The light is strongest up and to the left of the centre, by 0.35 of the radius each way,
      // and falls to zero at 1.6 radii from that point.
      double light = std::clamp(
          1.0 - std::sqrt((dx + r * 0.35) * (dx + r * 0.35) + (dy + r * 0.35) * (dy + r * 0.35)) / (r * 1.6), 0.0, 1.0);
      uint8_t* p = &px[(size_t(y) * size + x) * 3];
      uint8_t red = Mix(22, 120, light), green = Mix(52, 180, light), blue = Mix(110, 235, light);
      // Blue goes first in memory, the order Rgb24 copies into the bitmap unchanged.
      p[2] = Mix(255, red, cover);
      p[1] = Mix(255, green, cover);
      p[0] = Mix(255, blue, cover);
    }
  }
  return Rgb24(size, size, px);
}

}  // namespace kestrin::builder
