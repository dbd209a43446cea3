// Mark-up texts: the plain text, the runs and the links that a text's tags make, and the per-window
// link table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/host.h"
#include "ui/markup.h"

namespace kestrin {
namespace {

// The defaulted comparison checks all four fields, so a wrong size fails a run even when its tag
// and range are right.
struct Span {
  int tag;
  uint32_t start, end, size;
  bool operator==(const Span&) const = default;
};

struct Parsed {
  std::string plain;
  std::vector<Span> runs;
  std::vector<std::pair<uint32_t, std::string>> links;
};

// Runs and links are copied into strings and vectors before ReleaseMarkup, so the result stays
// usable after the parsed block is gone.
Parsed Parse(const char* text) {
  ParsedMarkup p;
  EXPECT_TRUE(ParseMarkup(text, &p));
  Parsed out;
  out.plain = p.plain;
  for (uint32_t i = 0; i < p.runCount; ++i)
    out.runs.push_back({p.runs[i].tag, p.runs[i].start, p.runs[i].end, p.runs[i].fontSize});
  for (uint32_t i = 0; i < p.linkCount; ++i) out.links.push_back({p.links[i].start, p.links[i].target});
  ReleaseMarkup(&p);
  return out;
}

// Runs come in the order their tags close. In the first case the font closes before the bold, so
// its run is first, and both cover the 18 characters of "Welcome to Varnoxa". A second <b> inside
// an open one opens nothing: the first </b> ends the run at 2, and the last </b>, with nothing
// left to close, stays in the text. A stray </i> is kept in the same way and moves the underlined
// y to 5.
TEST(MarkupParsing, TagsBecomeRunsOverThePlainText) {
  const struct {
    const char* text;
    std::string plain;
    std::vector<Span> runs;
  } cases[] = {
      {"<b><fontsize=12>Welcome to Varnoxa</font></b>.",
       "Welcome to Varnoxa.",
       {{kTagFontSize, 0, 18, 12}, {kTagBold, 0, 18, 12}}},
      {"<B>x</B>", "x", {{kTagBold, 0, 1, 0}}},
      {"a < b", "a < b", {}},
      {"<b>a<b>b</b>c</b>", "abc</b>", {{kTagBold, 0, 2, 0}}},
      {"<b>Welcome", "Welcome", {{kTagBold, 0, 7, 0}}},
      {"<fontsize=1x4>a", "a", {{kTagFontSize, 0, 1, 14}}},
      {"<fontsize=>a", "a", {{kTagFontSize, 0, 1, 0}}},
      {"</i>x<u>y", "</i>xy", {{kTagUnderline, 5, 6, 0}}},
      {"<red>a<blue>b</blue>c</red>", "abc", {{kTagBlue, 1, 2, 0}, {kTagRed, 0, 3, 0}}},
      // Left open: closed at the end in table order.
      {"<green><i>ab", "ab", {{kTagItalic, 0, 2, 0}, {kTagGreen, 0, 2, 0}}},
      {"<link=x", "", {{kTagLink, 0, 0, 0}}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p = Parse(c.text);
    EXPECT_EQ(p.plain, c.plain);
    EXPECT_EQ(p.runs, c.runs);
  }
}

// Positions count displayed characters, not tags: "See " puts the link at 4, and the 7 characters
// of "Read me" end it at 11.
TEST(MarkupParsing, LinksWithATargetAreRecordedAtTheirStart) {
  Parsed p = Parse("See <link=#InstallDir#\\readme.txt>Read me</link> or <link=>notes.txt</link>.");
  EXPECT_EQ(p.plain, "See Read me or notes.txt.");
  ASSERT_EQ(p.links.size(), 1u);  // an empty target opens the displayed text instead
  EXPECT_EQ(p.links[0].first, 4u);
  EXPECT_EQ(p.links[0].second, "#InstallDir#\\readme.txt");
  ASSERT_EQ(p.runs.size(), 2u);
  EXPECT_EQ(p.runs[0], (Span{kTagLink, 4, 11, 0}));
  // An open link at the end has its run but no record.
  EXPECT_TRUE(Parse("<link=a.txt>open").links.empty());
}

TEST(MarkupParsing, ColourAndSizeMasksAndValues) {
  EXPECT_EQ(MarkupMask(kTagBold), 0x1u);
  EXPECT_EQ(MarkupMask(kTagLink), 0x20u);
  EXPECT_EQ(MarkupMask(kTagFontSize), 0x80000000u);
  EXPECT_EQ(MarkupMask(kTagRed), 0x40000000u);
  EXPECT_EQ(MarkupColor(kTagRed), 0x000000FFu);
  EXPECT_EQ(MarkupColor(kTagBlue), 0x00FF0000u);
  EXPECT_EQ(MarkupMask(99), 0u);
}

TEST(MarkupParsing, WorstCaseInputsStayInsideTheirBlock) {
  // Every kind of tag many times over: the run and link arrays are sized from the input alone.
  std::string text;
  // Each round makes three runs, for link, bold and font, and one link record, hence 900 and 300.
  // The size does not fit 32 bits, and the trailing << opens no tag.
  for (int i = 0; i < 300; ++i) text += "<link=t>x</link><b></b><fontsize=9999999999></font><<";
  Parsed p = Parse(text.c_str());
  EXPECT_EQ(p.links.size(), 300u);
  EXPECT_EQ(p.runs.size(), 900u);
}

Window W(intptr_t n) { return reinterpret_cast<Window>(n); }

// StoreLinks takes over the block and clears the pointer, so ReleaseMarkup is not called here.
void Store(Window w, const char* text) {
  ParsedMarkup p;
  ASSERT_TRUE(ParseMarkup(text, &p));
  StoreLinks(w, &p);
  EXPECT_EQ(p.block, nullptr);  // the table took it
}

// A lookup needs the exact start of a link. The first text displays as "A B", so its links start
// at 0 and 2; in "xC" the link starts at 1 and position 0 finds nothing.
TEST(LinkTable, FindsTheLinksOfEachWindowAndReplacesThemOnTheNextRender) {
  host::Reset();
  Store(W(1), "<link=a.txt>A</link> <link=b.txt>B</link>");
  Store(W(2), "x<link=c.txt>C</link>");
  EXPECT_STREQ(FindLink(W(1), 0), "a.txt");
  EXPECT_STREQ(FindLink(W(1), 2), "b.txt");
  EXPECT_STREQ(FindLink(W(2), 1), "c.txt");
  EXPECT_EQ(FindLink(W(2), 0), nullptr);
  EXPECT_EQ(FindLink(W(3), 0), nullptr);
  Store(W(1), "<link=d.txt>D</link>");
  EXPECT_STREQ(FindLink(W(1), 0), "d.txt");
  EXPECT_EQ(FindLink(W(1), 2), nullptr);
  ClearLinks();
  EXPECT_EQ(FindLink(W(1), 0), nullptr);
  ClearLinks();  // twice is harmless
}

TEST(LinkTable, FiftyWindowsAtMostTheRestFallBackToTheirText) {
  host::Reset();
  // Store checks for the 51st window too that the block was taken, although no link can be found
  // for it afterwards.
  for (intptr_t i = 1; i <= 51; ++i) Store(W(i), "<link=t>x</link>");
  EXPECT_STREQ(FindLink(W(50), 0), "t");
  EXPECT_EQ(FindLink(W(51), 0), nullptr);
  ClearLinks();
}

}  // namespace
}  // namespace kestrin
