// Where the fields of the wizard's templates lie: PageTemplate (56-byte head, then its
// ControlTemplates), ControlTemplate (32 bytes), and the packed images of the BitmapSet.
#pragma once
#include <stdint.h>

#include "archive/bytes.h"

namespace kestrin {

namespace page_template {
constexpr uint32_t kPageFlags = 0, kPageColor = 4, kTextColor = 8, kInputColor = 12, kSideWidth = 16, kSideColor = 20,
                   kSideImage = 24, kHeaderHeight = 28, kHeaderColor = 32, kHeaderTextColor = 36, kHeaderImage = 40,
                   kControlCount = 44, kHeaderControlCount = 46, kControlsOffset = 48, kHeaderControlsOffset = 52,
                   kHeadSize = 56;
enum PageFlag : uint32_t {
  kSideLine = 0x010,
  kSideImageCentred = 0x020,
  kSideImageBorder = 0x040,
  kHeaderLine = 0x100,
  kHeaderImageCentredY = 0x200,
  kHeaderImageBorder = 0x400,
  kHeaderImageRight = 0x800,
};
inline uint32_t field(const uint8_t* t, uint32_t offset) { return le32(t + offset); }
inline int32_t ifield(const uint8_t* t, uint32_t offset) { return lei32(t + offset); }
}  // namespace page_template

namespace control_template {
constexpr uint32_t kKind = 0, kId = 2, kStyle = 4, kExStyle = 8, kFlags = 12, kLeft = 16, kTop = 20, kRight = 24,
                   kBottom = 28, kSize = 32;
constexpr uint32_t kInputLook = 0x1;
enum Kind : uint16_t { kStatic = 1, kEdit = 2, kButtonFirst = 3, kButtonLast = 6, kProgress = 12, kRichText = 15 };
}  // namespace control_template

namespace packed_image {
constexpr uint32_t kHeaderSize = 40, kWidth = 4, kHeight = 8, kBitCount = 14, kCompression = 16, kSizeImage = 20,
                   kClrUsed = 32;
constexpr uint32_t kRle8 = 1, kRle4 = 2;
}  // namespace packed_image

constexpr uint32_t kDefaultColor = 0xFFFFFFFF;  // -1: the system's colour

}  // namespace kestrin
