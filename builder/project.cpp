// The project file: read, the top-level tables handed to their sections, cross-part checks.
#include "builder/project.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <tuple>

#include "builder/project_parse.h"

namespace kestrin::builder {

namespace fs = std::filesystem;

using namespace project_parse;

namespace {

constexpr int kMaxNesting = 100;

// The first line where tables, arrays and dotted keys nest deeper than kMaxNesting, or 0. Brackets and
// braces count a level each, and so does every dot of a key; strings and comments count nothing. The TOML
// parser recurses once per level, so such input is refused before it runs; a real project nests a few.
int TooDeepAt(const std::string& text) {
  // line starts at 1 so that 0 can mean no fault. brackets carries over from line to line, since
  // an array may span several, while dots covers just the key or number being read.
  int line = 1, brackets = 0, dots = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      ++line;
      dots = 0;
    } else if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      bool multi = text.compare(i, 3, std::string(3, c)) == 0;
      i += multi ? 3 : 1;
      for (; i < text.size(); ++i) {
        if (text[i] == '\n') ++line;
        if (c == '"' && text[i] == '\\') {
          // The escaped character is stepped over so that \" does not close the string; a newline
          // skipped this way has to be counted here. Single-quoted TOML strings have no escapes.
          if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
          ++i;
        } else if (text[i] == c && (!multi || text.compare(i, 3, std::string(3, c)) == 0)) {
          if (multi) i += 2;
          break;
        }
      }
    } else if (c == '[' || c == '{') {
      ++brackets;
      dots = 0;
    } else if (c == ']' || c == '}') {
      --brackets;
      dots = 0;
    } else if (c == '=' || c == ',') {
      // The key has ended, so its dots no longer count; the comma also keeps the decimal points of
      // a long number array from adding up. In a.b = [[1.5]] the deepest sum is 3: two brackets
      // and one dot.
      dots = 0;
    } else if (c == '.') {
      ++dots;
    }
    if (brackets + dots > kMaxNesting) return line;
  }
  return 0;
}

}  // namespace

uint64_t FileTimeFromUnixNanoseconds(int64_t ns) {
  constexpr int64_t kEpochDifference = 11644473600LL;  // seconds from 1601 to 1970
  // Ticks are 100 ns units, as in a Windows FILETIME. Dividing before adding keeps the sum well
  // inside int64_t; 0 ns gives 116444736000000000.
  int64_t ticks = ns / 100 + kEpochDifference * 10000000LL;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

// Digits come first, then optional spaces, then a unit in either case, in powers of 1024: "10 MB"
// gives 10485760. A sign or a fraction gives nullopt, as "1.5 mb" leaves ".5 mb" for the unit.
std::optional<uint64_t> ParseSize(const std::string& text) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Leaves room for whichever digit comes next: v times ten plus nine still fits in 64 bits.
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(text[i++] - '0');
  }
  if (i == 0) return std::nullopt;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string unit = LowerAscii(text.substr(i));
  uint64_t factor = unit.empty() || unit == "b"   ? 1
                    : unit == "kb" || unit == "k" ? 1024
                    : unit == "mb" || unit == "m" ? 1024 * 1024
                    : unit == "gb" || unit == "g" ? 1024ull * 1024 * 1024
                                                  : 0;
  // The zero test stands first because the division needs a nonzero factor; dividing the limit
  // finds an overflow without causing one.
  if (factor == 0 || v > UINT64_MAX / factor) return std::nullopt;
  return v * factor;
}

// The wizard is parsed before the parts because ParsePart takes its WizardSpec, and the page and
// start checks wait until the parts are in. Code after a ctx.Fail counts on it not returning:
// *setup is read right after the test for a missing table.
Project LoadProject(const std::string& path, const Defines& defines) {
  Project p;
  Context ctx;
  ctx.file = path;
  ctx.warnings = &p.warnings;
  ctx.inputs = &p.inputs;
  // A bare file name has an empty parent path; made absolute first, it gives the current
  // directory.
  ctx.dir = fs::absolute(fs::path(path)).parent_path();
  p.file = path;
  p.dir = ctx.dir.string();
  for (const auto& [name, value] : defines) {
    bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!ok) ctx.Fail(0, "--define " + name + "=...: a name is made of letters, digits and '_'");
    if (name == "name" || name == "version" || name == "publisher")
      ctx.Fail(0, "--define " + name + ": this name is taken by [setup] " + name);
    ctx.vars[name] = value;
  }

  std::ifstream in(path, std::ios::binary);
  if (!in) ctx.Fail(0, "cannot open the project file");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  if (int line = TooDeepAt(text))
    ctx.Fail(line, "tables, arrays or dotted keys nest more than " + std::to_string(kMaxNesting) +
                       " levels deep here; a project file needs a few");
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    ctx.Fail(static_cast<int>(e.source().begin.line), std::string(e.description()));
  }
  Table top(ctx, root, "");
  top.Allow({"setup", "background", "wizard", "part"});
  std::optional<Table> setup = top.Sub("setup");
  if (!setup) ctx.Fail(0, "the [setup] table is missing (name and version at least)");
  ParseSetup(ctx, *setup, p);
  if (std::optional<Table> bg = top.Sub("background")) ParseBackground(ctx, *bg, p);
  // The optional is passed on even when the table is absent, so the parts get a WizardSpec either
  // way.
  WizardSpec wiz = ParseWizard(ctx, top.Sub("wizard"), p);

  std::vector<Table> parts = top.Tables("part");
  if (parts.empty()) ctx.Fail(0, "the project has no [[part]]: at least one install part is needed");
  // parts[kMaxParts] is the first part over the limit, and the size test ensures that it exists.
  if (parts.size() > static_cast<size_t>(kMaxParts))
    ctx.Fail(parts[kMaxParts].line(),
             "more than 16 parts (" + std::to_string(parts.size()) + "); a setup holds at most 16");
  int startPart = -1;
  for (size_t i = 0; i < parts.size(); ++i) {
    p.parts.push_back(ParsePart(ctx, parts[i], p, wiz, i));
    if (parts[i].Bool("start", false)) {
      if (startPart >= 0) ctx.Fail(parts[i].LineOfKey("start"), "part.start is set on more than one part");
      startPart = static_cast<int>(i);
    }
  }
  // The agreement and information texts must be shown somewhere.
  for (auto [kind, given, line, key] :
       {std::make_tuple(uint8_t{2}, &wiz.license, wiz.licenseLine, "wizard.license"),
        std::make_tuple(uint8_t{1}, &wiz.information, wiz.informationLine, "wizard.information")}) {
    // One page of the wanted kind in any part is enough; 2 is the agreement page and 1 the
    // information page.
    bool shown = false;
    for (const PartSpec& part : p.parts)
      for (uint8_t k : part.record.pageSequence) shown = shown || k == kind;
    if (*given && !shown)
      ctx.Fail(line, std::string(key) + " is set but no part has " + (kind == 2 ? "an agreement" : "an information") +
                         " page in its pages");
  }
  // Part 0 may carry start without a preview, since it comes first anyway.
  if (startPart > 0 && !p.preview)
    ctx.Fail(parts[static_cast<size_t>(startPart)].LineOfKey("start"),
             "part.start on a part other than the first needs setup.preview = true: a real setup always starts with "
             "its first part, and only a preview can start with another");
  // With no start mark, startPart is still -1 and the preview gets part 0.
  if (p.preview) p.preview->second = static_cast<uint16_t>(startPart < 0 ? 0 : startPart);
  return p;
}

}  // namespace kestrin::builder
