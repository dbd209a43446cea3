// Mark-up texts: the small tag set of page texts parsed into a plain text, formatted runs and links;
// and the per-window table of the links last rendered into each window.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

namespace kestrin {

// Tags in the order they are tried and closed at the end of a text.
enum MarkupTag : uint8_t {
  kTagBold,
  kTagItalic,
  kTagUnderline,
  kTagStrike,
  kTagLink,
  kTagFontSize,
  kTagBlack,
  kTagWhite,
  kTagRed,
  kTagGreen,
  kTagBlue,
  kMarkupTagCount,
};
// CHARFORMAT dwMask bits by tag, and the colour of the colour tags (COLORREF).
uint32_t MarkupMask(int tag);
uint32_t MarkupColor(int tag);
constexpr uint32_t kMaskColor = 0x40000000, kMaskSize = 0x80000000;

struct MarkupRun {
  uint8_t tag;
  uint32_t start, end;  // characters of the plain text, end exclusive
  uint32_t fontSize;    // points, as in force when the run was made
};
struct MarkupLink {
  uint32_t start;      // where the link's text starts in the plain text
  const char* target;  // inside the parsed text's own block
};

// One parsed text; every pointer lies in one owned block that ReleaseMarkup frees.
struct ParsedMarkup {
  char* plain;
  MarkupRun* runs;
  uint32_t runCount;
  MarkupLink* links;
  uint32_t linkCount;
  void* block;
};
// False only when the work block cannot be had (out is then empty).
bool ParseMarkup(const char* text, ParsedMarkup* out);
void ReleaseMarkup(ParsedMarkup* parsed);

// ---- Link table (50 windows) ------------------------------------------------------------------
// Takes the links of parsed (its block moves into the table; parsed is left without it).
void StoreLinks(Window window, ParsedMarkup* parsed);
// The target of the window's link that starts at start, or null.
const char* FindLink(Window window, uint32_t start);
void ClearLinks();

}  // namespace kestrin
