/*
 * Turns tagged text into plain text plus runs and links that refer to it by offset, and keeps
 * links per window. ParseMarkup puts its results in one block, which ReleaseMarkup frees at once.
 * StoreLinks takes over a parsed result and leaves the caller's empty; FindLink later maps a start
 * offset back to its target. The link table is shared by all windows and allocated on the first
 * store.
 */
#include "ui/markup.h"

#include "archive/bytes.h"

namespace kestrin {

namespace {

struct TagText {
  const char* open;
  const char* close;
};
// The index here is the tag number, so kMasks and kColors must keep the same order. Link and font
// size stop at '=' because a value follows.
const TagText kTags[kMarkupTagCount] = {
    {"<b>", "</b>"},       {"<i>", "</i>"},           {"<u>", "</u>"},         {"<s>", "</s>"},
    {"<link=", "</link>"}, {"<fontsize=", "</font>"}, {"<black>", "</black>"}, {"<white>", "</white>"},
    {"<red>", "</red>"},   {"<green>", "</green>"},   {"<blue>", "</blue>"},
};
const uint32_t kMasks[kMarkupTagCount] = {0x1,        0x2,        0x4,        0x8,        0x20,      kMaskSize,
                                          kMaskColor, kMaskColor, kMaskColor, kMaskColor, kMaskColor};
const uint32_t kColors[kMarkupTagCount] = {0,          0,          0,          0,          0,         0,
                                           0x00000000, 0x00FFFFFF, 0x000000FF, 0x0000FF00, 0x00FF0000};

// Length of tag when text starts with it (ASCII case folded), else 0.
uint32_t Matches(const char* text, const char* tag) {
  uint32_t i = 0;
  for (; tag[i]; ++i)
    if (UpperAscii(text[i]) != UpperAscii(tag[i])) return 0;
  return i;
}

struct LinkSlot {
  Window window;
  ParsedMarkup links;
};
constexpr int kLinkSlots = 50;
LinkSlot* linkTable;

}  // namespace

uint32_t MarkupMask(int tag) { return tag >= 0 && tag < kMarkupTagCount ? kMasks[tag] : 0; }
uint32_t MarkupColor(int tag) { return tag >= 0 && tag < kMarkupTagCount ? kColors[tag] : 0; }

bool ParseMarkup(const char* text, ParsedMarkup* out) {
  *out = ParsedMarkup{};
  if (!text) text = "";
  const uint32_t length = TextLength(text);
  // Every run ends at a closing tag (at least 4 characters) or at the end; every link needs a
  // "<link=x>" and a "</link>". The plain text is never longer than the input.
  const uint32_t maxRuns = length / 4 + kMarkupTagCount;
  const uint32_t maxLinks = length / 8 + 1;
  const uint32_t runBytes = maxRuns * sizeof(MarkupRun), linkBytes = maxLinks * sizeof(MarkupLink);
  // Targets are copied behind the plain text; together they are never longer than the input.
  uint8_t* block = static_cast<uint8_t*>(Allocate(runBytes + linkBytes + 2 * (length + 1)));
  if (!block) return false;
  out->block = block;
  out->runs = reinterpret_cast<MarkupRun*>(block);
  out->links = reinterpret_cast<MarkupLink*>(block + runBytes);
  out->plain = reinterpret_cast<char*>(block + runBytes + linkBytes);
  char* targets = out->plain + length + 1;

  // Plain text offset where each tag was opened, or -1 while closed. Opening a tag again keeps the
  // first offset and one closing tag ends it, so nesting of the same tag isn't counted.
  int32_t openAt[kMarkupTagCount];
  for (int32_t& o : openAt) o = -1;
  uint32_t fontSize = 0, plainLength = 0;
  const char* linkTarget = nullptr;  // a copy in targets, or null
  const char* p = text;
  for (;;) {
    const char* lt = p;
    while (*lt && *lt != '<') ++lt;
    while (p < lt) out->plain[plainLength++] = *p++;
    if (!*p) break;
    bool handled = false;
    for (int n = 0; n < kMarkupTagCount && !handled; ++n) {
      if (uint32_t m = Matches(p, kTags[n].open)) {
        handled = true;
        if (openAt[n] < 0) openAt[n] = static_cast<int32_t>(plainLength);
        p += m;
        if (n == kTagLink) {
          char* t = targets;
          while (*p && *p != '>') *targets++ = *p++;
          *targets++ = 0;
          // An empty target counts as none: the run is still recorded, but no link.
          linkTarget = *t ? t : nullptr;
          if (*p) ++p;
        } else if (n == kTagFontSize) {
          fontSize = 0;
          // Builds the number digit by digit and skips other characters, so "12pt" gives 1, then
          // 12.
          for (; *p && *p != '>'; ++p)
            if (*p >= '0' && *p <= '9') fontSize = fontSize * 10 + static_cast<uint32_t>(*p - '0');
          if (*p) ++p;
        }
      } else if (uint32_t c = Matches(p, kTags[n].close)) {
        if (openAt[n] < 0) break;  // not open: the '<' is text
        handled = true;
        // With "See " before a link around "here", the run covers 4 to 8 and the link starts at 4.
        out->runs[out->runCount++] = {static_cast<uint8_t>(n), static_cast<uint32_t>(openAt[n]), plainLength, fontSize};
        if (n == kTagLink && linkTarget) {
          out->links[out->linkCount++] = {static_cast<uint32_t>(openAt[n]), linkTarget};
          linkTarget = nullptr;
        }
        openAt[n] = -1;
        p += c;
      }
    }
    // An unknown tag, or a closing tag that isn't open, puts its '<' in the text here; the rest
    // follows as plain characters on the next round.
    if (!handled) out->plain[plainLength++] = *p++;
  }
  out->plain[plainLength] = 0;
  // At most one more run for each tag, which is why maxRuns adds kMarkupTagCount.
  for (int n = 0; n < kMarkupTagCount; ++n)
    if (openAt[n] >= 0)
      out->runs[out->runCount++] = {static_cast<uint8_t>(n), static_cast<uint32_t>(openAt[n]), plainLength, fontSize};
  return true;
}

void ReleaseMarkup(ParsedMarkup* parsed) {
  Release(parsed->block);
  *parsed = ParsedMarkup{};
}

void StoreLinks(Window window, ParsedMarkup* parsed) {
  if (!linkTable) linkTable = static_cast<LinkSlot*>(AllocateZeroed(kLinkSlots * sizeof(LinkSlot)));
  if (!linkTable) {
    ReleaseMarkup(parsed);
    return;
  }
  LinkSlot* free = nullptr;
  for (int i = 0; i < kLinkSlots; ++i) {
    LinkSlot& s = linkTable[i];
    if (s.window == window) {
      // The slot owns the old links' block, so it is freed before the new pointers overwrite it.
      ReleaseMarkup(&s.links);
      s.links = *parsed;
      *parsed = ParsedMarkup{};
      return;
    }
    if (!s.window && !free) free = &s;
  }
  if (!free) {  // all taken: the links fall back to their displayed text
    ReleaseMarkup(parsed);
    return;
  }
  free->window = window;
  free->links = *parsed;
  *parsed = ParsedMarkup{};
}

const char* FindLink(Window window, uint32_t start) {
  if (!linkTable || !window) return nullptr;
  for (int i = 0; i < kLinkSlots; ++i) {
    const LinkSlot& s = linkTable[i];
    if (s.window != window) continue;
    // Only the exact offset where a link opened matches; one inside the link finds nothing. The
    // returned target lies in the stored block, so it lasts until StoreLinks replaces the window's
    // links or ClearLinks frees them.
    for (uint32_t k = 0; k < s.links.linkCount; ++k)
      if (s.links.links[k].start == start) return s.links.links[k].target;
    return nullptr;
  }
  return nullptr;
}

void ClearLinks() {
  if (!linkTable) return;
  // Each slot owns a block separate from the table, so these go before the table that holds their
  // pointers.
  for (int i = 0; i < kLinkSlots; ++i) ReleaseMarkup(&linkTable[i].links);
  Release(linkTable);
}

}  // namespace kestrin
