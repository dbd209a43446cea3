/*
 * Reads single values for the project parser: colours, fonts, version numbers, paths and whole
 * files. Bad table values and unreadable files go to Fail with the line and key, while
 * ParseVersion returns nullopt and leaves the report to its caller. ReadBmp and ReadText share one
 * route, ProjectPath to resolve the name and ReadFileBytes to load it and note it among the
 * inputs.
 */
#include "builder/project_parse.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrin::builder::project_parse {

// "#FF8000" is gathered as 0xFF8000 and returned as 0x0080FF, red in the low byte. A missing key
// gives fallback unchanged, so that must already be in COLORREF order.
uint32_t ParseColour(const Table& t, const std::string& k, uint32_t fallback) {
  std::optional<std::string> s = t.Str(k);
  if (!s) return fallback;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bool ok = s->size() == 7 && (*s)[0] == '#';
  uint32_t rgb = 0;
  for (size_t i = 1; ok && i < 7; ++i) {
    int v = hex((*s)[i]);
    ok = v >= 0;
    rgb = rgb << 4 | static_cast<uint32_t>(v < 0 ? 0 : v);
  }
  if (!ok) t.ctx().Fail(t.LineOfKey(k), t.Key(k) + " must be a colour \"#RRGGBB\", not '" + *s + "'");
  // COLORREF is 0x00BBGGRR.
  return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

// f comes in holding the defaults, and only the keys present replace its fields; the character set
// is the exception, taken from codePage every time.
writer::LogFont ParseFont(const Table& t, writer::LogFont f, int codePage) {
  t.Allow({"name", "size", "bold", "italic"});
  if (std::optional<std::string> name = t.Ansi("name")) {
    // LOGFONT has room for 32 characters including the terminating zero.
    if (name->empty() || name->size() > 31)
      t.ctx().Fail(t.LineOfKey("name"), t.Key("name") + " must have 1 to 31 characters");
    f.faceName = *name;
  }
  if (std::optional<int64_t> size = t.Int("size")) {
    if (*size < 4 || *size > 200)
      t.ctx().Fail(t.LineOfKey("size"), t.Key("size") + " must lie between 4 and 200 points");
    // Adding 36, half of 72, rounds to the nearest pixel: 11 points give 1092 / 72 = 15, so -15.
    // The minus sign asks for character height rather than cell height.
    f.height = -static_cast<int32_t>((*size * 96 + 36) / 72);  // points at 96 dpi, as CreateFont wants them
  }
  if (std::optional<bool> bold = t.Bool("bold")) f.weight = *bold ? 700 : 400;
  if (std::optional<bool> italic = t.Bool("italic")) f.italic = *italic ? 1 : 0;
  f.charSet = CharSetOf(codePage);
  return f;
}

Bytes ReadFileBytes(const Context& ctx, int line, const std::string& key, const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) ctx.Fail(line, key + " '" + p.string() + "': no such file");
  if (!fs::is_regular_file(p, ec)) ctx.Fail(line, key + " '" + p.string() + "': not a file");
  std::ifstream f(p, std::ios::binary);
  if (!f) ctx.Fail(line, key + " '" + p.string() + "': cannot be opened");
  Bytes b((std::istreambuf_iterator<char>(f)), {});
  if (f.bad()) ctx.Fail(line, key + " '" + p.string() + "': cannot be read");
  // Noted only once the read has succeeded; inputs may be null.
  if (ctx.inputs) ctx.inputs->push_back(p.string());
  return b;
}

fs::path ProjectPath(const Context& ctx, const std::string& p) {
  fs::path path(p);
  return path.is_absolute() ? path : ctx.dir / path;
}

PackedImage ReadBmp(const Context& ctx, int line, const std::string& key, const std::string& file) {
  Bytes b = ReadFileBytes(ctx, line, key, ProjectPath(ctx, file));
  try {
    return PackedImageFromBmp(b);
  } catch (const std::runtime_error& e) {
    // No return follows, so Fail must not come back.
    ctx.Fail(line, key + " '" + file + "': " + e.what());
  }
}

// A text file in UTF-8 (a byte-order mark is dropped); CR LF becomes LF, which the rich text boxes count as
std::string ReadText(const Context& ctx, int line, const std::string& key, const std::string& file) {
  Bytes b = ReadFileBytes(ctx, line, key, ProjectPath(ctx, file));
  std::string s(b.begin(), b.end());
  if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
  std::string out;
  // Only a CR directly before an LF is dropped; a lone CR stays in the text.
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  Conversion c = ToCodePage(out, ctx.codePage);
  if (!c.ok()) ctx.Fail(line, key + " '" + file + "': " + c.error);
  return c.text;
}

// "1.2.3" gives 0x00010002 and 0x00030000, missing parts being zero. An empty string, an empty
// part, a fifth part or a part above 65535 gives nullopt.
std::optional<std::pair<uint32_t, uint32_t>> ParseVersion(const std::string& s) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t n = 0, i = 0;
  // i may equal the size so that a trailing dot reaches the empty-part check.
  while (i <= s.size() && n < 4) {
    size_t j = i;
    uint64_t v = 0;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9' && v <= 65535) v = v * 10 + static_cast<uint64_t>(s[j++] - '0');
    if (j == i || v > 65535) return std::nullopt;
    parts[n++] = static_cast<uint32_t>(v);
    if (j == s.size()) return std::make_pair(parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]);
    if (s[j] != '.') return std::nullopt;
    i = j + 1;
  }
  return std::nullopt;
}

// Widened before multiplying, so a 32-bit time_t does not overflow.
int64_t UnixNanoseconds(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace kestrin::builder::project_parse
