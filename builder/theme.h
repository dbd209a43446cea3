// The default wizard theme: page templates of every page kind and the button bar, laid out for any
// wizard size from one table (builder/theme.cpp).
#pragma once
#include <stdint.h>

#include <array>
#include <vector>

namespace kestrin::builder {

using Bytes = std::vector<uint8_t>;

struct ThemeInput {
  int32_t wizardWidth = 497, wizardHeight = 360;
  uint32_t sideImage = 0;    // image number in the BitmapSet, 0 = none
  uint32_t headerImage = 0;  // the same for the header
};

struct Theme {
  std::array<Bytes, 10> pageTemplates;  // PageTemplates of page kinds 0 to 6; 7 to 9 stay empty
  std::vector<Bytes> buttonTemplates;   // ControlTemplates of the button bar
  int32_t buttonBarHeight = 0;
  uint32_t buttonBarColor = 0xFFFFFFFF;
  uint32_t frameFlags = 0;
};

// Sizes the generated images should have to fill their panels.
constexpr int32_t kSideWidth = 164;
constexpr int32_t kButtonBarHeight = 46;
constexpr int32_t kHeaderHeight = 59;
constexpr int32_t kHeaderImageSize = 55;
inline int32_t SideImageHeight(int32_t wizardHeight) { return wizardHeight - kButtonBarHeight; }

// Throws std::runtime_error when the wizard is too small for the layout.
Theme BuildTheme(const ThemeInput& in);

}  // namespace kestrin::builder
