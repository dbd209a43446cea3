// The font's full name from its naming table: real fonts, and files that are short or lie about their
// offsets, which must give an empty name and never a read outside the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/font_name.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v >> 16);
  Put16(b, at + 2, v & 0xFFFF);
}

struct NameRecord {
  uint16_t platform, nameId;
  std::string text;
};

// An offset table with `tables` entries, the "name" entry at position nameIndex, and a naming table
// with the given records; the other entries are dummies.
Bytes FontFile(const std::vector<NameRecord>& records, uint32_t tables = 3, uint32_t nameIndex = 1) {
  Bytes b(12 + 16 * tables, 0);
  Put32(b, 0, 0x00010000);
  Put16(b, 4, tables);
  const uint32_t nameAt = static_cast<uint32_t>(b.size());
  for (uint32_t i = 0; i < tables; ++i) {
    const char* tag = i == nameIndex ? "name" : "glyf";
    for (int k = 0; k < 4; ++k) b[12 + 16 * i + k] = static_cast<uint8_t>(tag[k]);
    Put32(b, 12 + 16 * i + 8, i == nameIndex ? nameAt : 0);
  }
  const uint32_t storage = 6 + 12 * static_cast<uint32_t>(records.size());
  b.resize(nameAt + storage, 0);
  Put16(b, nameAt + 2, static_cast<uint32_t>(records.size()));
  Put16(b, nameAt + 4, storage);
  uint32_t offset = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const size_t r = nameAt + 6 + 12 * i;
    Put16(b, r, records[i].platform);
    Put16(b, r + 6, records[i].nameId);
    Put16(b, r + 8, static_cast<uint32_t>(records[i].text.size()));
    Put16(b, r + 10, offset);
    offset += static_cast<uint32_t>(records[i].text.size());
  }
  for (const NameRecord& rec : records) b.insert(b.end(), rec.text.begin(), rec.text.end());
  return b;
}

// Byte position of the naming table in a FontFile with the defaults.
constexpr size_t kNameAt = 12 + 16 * 3;

std::string NameOf(const test::TempDir& dir, const Bytes& file) {
  std::string path = dir.Write("font.ttf", file);
  char name[kFontNameCapacity];
  std::fill(name, name + sizeof name, 'x');
  ReadFontName(path.c_str(), name);
  return name;
}

TEST(FontName, RealFontsGiveTheirMacintoshFullName) {
  host::Reset();
  const struct {
    const char* path;
    const char* name;
  } fonts[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "DejaVu Sans"},
      {"/usr/share/wine/fonts/tahoma.ttf", "Tahoma"},
      {"/usr/share/wine/fonts/courier.ttf", "Courier"},
  };
  for (const auto& f : fonts) {
    char name[kFontNameCapacity];
    ReadFontName(f.path, name);
    EXPECT_STREQ(name, f.name) << f.path;
  }
}

TEST(FontName, SyntheticTablesAndTheirFaults) {
  host::Reset();
  test::TempDir dir;
  const NameRecord mac{1, 4, "Kestrin Sample"}, win{3, 4, std::string("\0K\0S", 4)}, family{1, 1, "Family"};
  const std::string longName(700, 'n');

  struct Case {
    const char* what;
    Bytes file;
    std::string name;
  };
  std::vector<Case> cases = {
      {"a Macintosh full name among other records", FontFile({family, win, mac}), "Kestrin Sample"},
      {"only Windows records", FontFile({win, family}), ""},
      {"several Macintosh full names: the last one", FontFile({mac, win, {1, 4, "Second"}}), "Second"},
      {"the name entry as the 40th table", FontFile({mac}, 41, 39), "Kestrin Sample"},
      {"the name entry after the 40th table", FontFile({mac}, 41, 40), ""},
      {"a name longer than the buffer is cut", FontFile({{1, 4, longName}}), longName.substr(0, 519)},
      {"no records", FontFile({}), ""},
      {"not a TrueType file", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!'}, ""},
      {"shorter than the offset table", Bytes{0, 1, 0, 0, 0, 3}, ""},
      {"an empty file", Bytes{}, ""},
  };

  Bytes f = FontFile({mac});
  f.resize(12 + 16 * 2);  // the table directory ends before the name entry
  cases.push_back({"a table directory cut short", f, ""});

  f = FontFile({mac});
  Put32(f, 12 + 16 + 8, 0xFFFFFFF0);  // the naming table lies far past the end
  cases.push_back({"a naming table offset past the end", f, ""});

  f = FontFile({mac});
  Put16(f, kNameAt + 2, 40);  // more records than the table holds
  cases.push_back({"a record count past the end", f, ""});

  f = FontFile({mac});
  Put16(f, kNameAt + 4, 0xFFFF);  // string storage past the end
  cases.push_back({"a string storage offset past the end", f, ""});

  f = FontFile({mac});
  Put16(f, kNameAt + 6 + 10, 0xFFF0);  // the record's own offset past the end
  cases.push_back({"a string offset past the end", f, ""});

  f = FontFile({mac});
  Put16(f, kNameAt + 6 + 8, 400);  // the text runs past the end of the file
  cases.push_back({"a string length past the end", f, ""});

  f = FontFile({mac, {1, 4, "Later"}});
  Put16(f, kNameAt + 6 + 12 + 10, 0xFFF0);  // a good name first, then a lying record
  cases.push_back({"a later record that lies empties the name", f, ""});

  for (const Case& c : cases) EXPECT_EQ(NameOf(dir, c.file), c.name) << c.what;
}

TEST(FontName, MissingFileGivesEmptyName) {
  host::Reset();
  char name[kFontNameCapacity] = "stale";
  ReadFontName("/nonexistent/kestrin/font.ttf", name);
  EXPECT_STREQ(name, "");
}

}  // namespace
}  // namespace kestrin
