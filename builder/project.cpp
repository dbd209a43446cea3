#include "builder/project.h"

#include <sys/stat.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "archive/layout.h"
#include "archive/state.h"
#include "builder/codepage.h"
#include "builder/theme.h"

namespace kestrin::builder {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxPageSequence = 11;
constexpr size_t kMaxPathText = 259;

// ---- Context: the file, its variables and its code page ---------------------------------------------------

class Context {
 public:
  std::string file;
  fs::path dir;
  int codePage = 1252;
  std::map<std::string, std::string> vars;
  std::vector<std::string>* warnings = nullptr;

  [[noreturn]] void Fail(int line, const std::string& what) const {
    throw ProjectError(line > 0 ? file + ":" + std::to_string(line) + ": " + what : file + ": " + what);
  }
  void Warn(int line, const std::string& what) const {
    warnings->push_back(line > 0 ? file + ":" + std::to_string(line) + ": warning: " + what
                                 : file + ": warning: " + what);
  }

  // ${NAME} from the variables; "$${" stands for a literal "${".
  std::string Substitute(int line, const std::string& key, const std::string& s) const {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s.compare(i, 3, "$${") == 0) {
        out += "${";
        i += 2;
        continue;
      }
      if (s.compare(i, 2, "${") != 0) {
        out += s[i];
        continue;
      }
      size_t close = s.find('}', i + 2);
      if (close == std::string::npos) Fail(line, key + ": '${' without a closing '}'");
      std::string name = s.substr(i + 2, close - i - 2);
      auto it = vars.find(name);
      if (it == vars.end())
        Fail(line, key + ": ${" + name + "} is not defined (define it with --define " + name + "=VALUE)");
      out += it->second;
      i = close;
    }
    return out;
  }

  std::string Ansi(int line, const std::string& key, const std::string& utf8) const {
    Conversion c = ToCodePage(utf8, codePage);
    if (!c.ok()) Fail(line, key + ": " + c.error);
    return c.text;
  }
};

const char* TypeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    default:
      return "a date or time";
  }
}

int LineOf(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

// ---- Table: typed access with the key's line, unknown keys rejected -----------------------------------------

class Table {
 public:
  Table(const Context& ctx, const toml::table& t, std::string path) : ctx_(ctx), t_(t), path_(std::move(path)) {}

  const Context& ctx() const { return ctx_; }
  int line() const { return static_cast<int>(t_.source().begin.line); }
  std::string Key(const std::string& k) const { return path_.empty() ? k : path_ + "." + k; }
  const std::string& path() const { return path_; }
  const toml::table& raw() const { return t_; }

  // Every key of the table must be one of these.
  void Allow(std::initializer_list<const char*> keys) const {
    for (auto&& [k, v] : t_) {
      bool known = false;
      for (const char* a : keys) known = known || k.str() == a;
      if (!known) {
        std::string list;
        for (const char* a : keys) list += (list.empty() ? "" : ", ") + std::string(a);
        ctx_.Fail(static_cast<int>(k.source().begin.line), "unknown key '" + std::string(k.str()) + "' in " +
                                                               (path_.empty() ? "the top level" : "[" + path_ + "]") +
                                                               " (known: " + list + ")");
      }
    }
  }

  const toml::node* Find(const std::string& k) const { return t_.get(k); }
  bool Has(const std::string& k) const { return t_.contains(k); }
  int LineOfKey(const std::string& k) const {
    const toml::node* n = Find(k);
    return n ? LineOf(*n) : line();
  }

  [[noreturn]] void WrongType(const std::string& k, const toml::node& n, const std::string& expected) const {
    ctx_.Fail(LineOf(n), Key(k) + " must be " + expected + ", not " + TypeName(n));
  }

  std::optional<std::string> Str(const std::string& k) const {
    const toml::node* n = Find(k);
    if (!n) return std::nullopt;
    if (!n->is_string()) WrongType(k, *n, "a string");
    return ctx_.Substitute(LineOf(*n), Key(k), n->as_string()->get());
  }
  std::string Str(const std::string& k, const std::string& fallback) const { return Str(k).value_or(fallback); }
  std::optional<std::string> Ansi(const std::string& k) const {
    std::optional<std::string> s = Str(k);
    if (!s) return std::nullopt;
    return ctx_.Ansi(LineOfKey(k), Key(k), *s);
  }
  std::optional<bool> Bool(const std::string& k) const {
    const toml::node* n = Find(k);
    if (!n) return std::nullopt;
    if (!n->is_boolean()) WrongType(k, *n, "a boolean (true or false)");
    return n->as_boolean()->get();
  }
  bool Bool(const std::string& k, bool fallback) const { return Bool(k).value_or(fallback); }
  std::optional<int64_t> Int(const std::string& k) const {
    const toml::node* n = Find(k);
    if (!n) return std::nullopt;
    if (!n->is_integer()) WrongType(k, *n, "an integer");
    return n->as_integer()->get();
  }
  int64_t IntIn(const std::string& k, int64_t fallback, int64_t lo, int64_t hi) const {
    std::optional<int64_t> v = Int(k);
    if (!v) return fallback;
    if (*v < lo || *v > hi)
      ctx_.Fail(LineOfKey(k), Key(k) + " must lie between " + std::to_string(lo) + " and " + std::to_string(hi));
    return *v;
  }
  std::optional<Table> Sub(const std::string& k) const {
    const toml::node* n = Find(k);
    if (!n) return std::nullopt;
    if (!n->is_table()) WrongType(k, *n, "a table");
    return Table(ctx_, *n->as_table(), Key(k));
  }
  const toml::array* Array(const std::string& k) const {
    const toml::node* n = Find(k);
    if (!n) return nullptr;
    if (!n->is_array()) WrongType(k, *n, "an array");
    return n->as_array();
  }
  // An array of tables ([[k]] or [{...}, ...]).
  std::vector<Table> Tables(const std::string& k) const {
    std::vector<Table> out;
    const toml::node* n = Find(k);
    if (!n) return out;
    if (!n->is_array()) WrongType(k, *n, "an array of tables ([[" + Key(k) + "]])");
    for (const toml::node& e : *n->as_array()) {
      if (!e.is_table()) ctx_.Fail(LineOf(e), Key(k) + " must hold tables, not " + std::string(TypeName(e)));
      out.emplace_back(ctx_, *e.as_table(), Key(k));
    }
    return out;
  }
  std::vector<std::pair<std::string, int>> Strings(const std::string& k) const {
    std::vector<std::pair<std::string, int>> out;
    const toml::array* a = Array(k);
    if (!a) return out;
    for (const toml::node& e : *a) {
      if (!e.is_string()) ctx_.Fail(LineOf(e), Key(k) + " must hold strings, not " + std::string(TypeName(e)));
      out.emplace_back(ctx_.Substitute(LineOf(e), Key(k), e.as_string()->get()), LineOf(e));
    }
    return out;
  }
  // One of the names; its index.
  std::optional<size_t> Choice(const std::string& k, std::initializer_list<const char*> names) const {
    std::optional<std::string> s = Str(k);
    if (!s) return std::nullopt;
    size_t i = 0;
    std::string list;
    for (const char* n : names) {
      if (*s == n) return i;
      list += (list.empty() ? "'" : ", '") + std::string(n) + "'";
      ++i;
    }
    ctx_.Fail(LineOfKey(k), Key(k) + " must be one of " + list + ", not '" + *s + "'");
  }

 private:
  const Context& ctx_;
  const toml::table& t_;
  std::string path_;
};

// ---- Values -------------------------------------------------------------------------------------------------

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

writer::LogFont ParseFont(const Table& t, writer::LogFont f, int codePage) {
  t.Allow({"name", "size", "bold", "italic"});
  if (std::optional<std::string> name = t.Ansi("name")) {
    if (name->empty() || name->size() > 31)
      t.ctx().Fail(t.LineOfKey("name"), t.Key("name") + " must have 1 to 31 characters");
    f.faceName = *name;
  }
  if (std::optional<int64_t> size = t.Int("size")) {
    if (*size < 4 || *size > 200)
      t.ctx().Fail(t.LineOfKey("size"), t.Key("size") + " must lie between 4 and 200 points");
    f.height = -static_cast<int32_t>((*size * 96 + 36) / 72);  // points at 96 dpi, as CreateFont wants them
  }
  if (std::optional<bool> bold = t.Bool("bold")) f.weight = *bold ? 700 : 400;
  if (std::optional<bool> italic = t.Bool("italic")) f.italic = *italic ? 1 : 0;
  f.charSet = CharSetOf(codePage);
  return f;
}

Bytes LogFontBytes(const writer::LogFont& f) {
  Bytes b;
  auto put32 = [&b](int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  };
  for (int32_t v : {f.height, f.width, f.escapement, f.orientation, f.weight}) put32(v);
  for (uint8_t v :
       {f.italic, f.underline, f.strikeOut, f.charSet, f.outPrecision, f.clipPrecision, f.quality, f.pitchAndFamily})
    b.push_back(v);
  Bytes face(32, 0);
  std::memcpy(face.data(), f.faceName.data(), std::min<size_t>(f.faceName.size(), 31));
  b.insert(b.end(), face.begin(), face.end());
  return b;
}

Bytes ReadFileBytes(const Context& ctx, int line, const std::string& key, const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) ctx.Fail(line, key + " '" + p.string() + "': no such file");
  if (!fs::is_regular_file(p, ec)) ctx.Fail(line, key + " '" + p.string() + "': not a file");
  std::ifstream f(p, std::ios::binary);
  if (!f) ctx.Fail(line, key + " '" + p.string() + "': cannot be opened");
  Bytes b((std::istreambuf_iterator<char>(f)), {});
  if (f.bad()) ctx.Fail(line, key + " '" + p.string() + "': cannot be read");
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
    ctx.Fail(line, key + " '" + file + "': " + e.what());
  }
}

// A text file in UTF-8 (a byte-order mark is dropped); CR LF becomes LF, which the rich text boxes count as
// one character, as the mark-up offsets do.
std::string ReadText(const Context& ctx, int line, const std::string& key, const std::string& file) {
  Bytes b = ReadFileBytes(ctx, line, key, ProjectPath(ctx, file));
  std::string s(b.begin(), b.end());
  if (s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  Conversion c = ToCodePage(out, ctx.codePage);
  if (!c.ok()) ctx.Fail(line, key + " '" + file + "': " + c.error);
  return c.text;
}

// ---- Windows paths ------------------------------------------------------------------------------------------

std::string Backslashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

bool IsReservedName(const std::string& component) {
  std::string base = component.substr(0, component.find('.'));
  std::string upper;
  for (char c : base) upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  static const char* const kReserved[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* r : kReserved)
    if (upper == r) return true;
  return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// Why a name cannot be a file or folder name on Windows, or empty.
std::string BadName(const std::string& c) {
  if (c.empty()) return "an empty name";
  if (c == "." || c == "..") return "'" + c + "'";
  for (char ch : c) {
    unsigned char u = static_cast<unsigned char>(ch);
    if (u < 32 || std::strchr("<>:\"|?*\\/", ch)) return "the character '" + std::string(1, ch) + "' in '" + c + "'";
  }
  if (c.back() == '.' || c.back() == ' ') return "'" + c + "' (a name may not end with '.' or a space)";
  if (IsReservedName(c)) return "'" + c + "' (a device name)";
  return "";
}

// A path below some folder: relative, no drive, no "." or "..", only valid names. Backslash-separated.
std::string RelativePath(const Context& ctx, int line, const std::string& key, const std::string& text,
                         bool allowEmpty) {
  std::string s = Backslashes(text);
  while (!s.empty() && s.back() == '\\') s.pop_back();
  if (s.empty()) {
    if (!allowEmpty) ctx.Fail(line, key + " must not be empty");
    return s;
  }
  if (s[0] == '\\' || (s.size() >= 2 && s[1] == ':'))
    ctx.Fail(line, key + " '" + text + "' must be a relative path below its folder");
  size_t start = 0;
  while (true) {
    size_t end = s.find('\\', start);
    std::string c = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string bad = BadName(c);
    if (!bad.empty()) ctx.Fail(line, key + " '" + text + "': " + bad + " is not allowed in a path below its folder");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (s.size() > kMaxPathText) ctx.Fail(line, key + " '" + text + "' is longer than 259 characters");
  return s;
}

// A folder on the target machine, path macros allowed ("#Program Files#\Example"); no ".." components.
std::string MacroFolder(const Context& ctx, int line, const std::string& key, const std::string& text) {
  std::string s = Backslashes(text);
  while (s.size() > 3 && s.back() == '\\') s.pop_back();
  if (s.empty()) ctx.Fail(line, key + " must not be empty");
  size_t start = 0;
  while (true) {
    size_t end = s.find('\\', start);
    std::string c = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (c == "..") ctx.Fail(line, key + " '" + text + "' must not contain '..'");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (s.size() > kMaxPathText) ctx.Fail(line, key + " '" + text + "' is longer than 259 characters");
  return s;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// ---- Item pieces --------------------------------------------------------------------------------------------

uint32_t OsMask(const Table& t) {
  const toml::node* n = t.Find("os");
  if (!n) return item::kOsMask;
  uint32_t mask = 0;
  for (auto& [name, line] : t.Strings("os")) {
    static const std::pair<const char*, uint32_t> kNames[] = {{"95", kOsWin95},
                                                              {"98", kOsWin98},
                                                              {"me", kOsWinMe},
                                                              {"nt4", kOsNT4},
                                                              {"2000", kOsWin2000},
                                                              {"xp", kOsWinXP},
                                                              {"vista", kOsVista},
                                                              {"9x", kOsWin95 | kOsWin98 | kOsWinMe},
                                                              {"nt", kOsNT4 | kOsWin2000 | kOsWinXP | kOsVista}};
    bool found = false;
    for (auto& [n2, bits] : kNames)
      if (name == n2) {
        mask |= bits;
        found = true;
      }
    if (!found)
      t.ctx().Fail(line, t.Key("os") + ": unknown system class '" + name +
                             "' (known: 95, 98, me, nt4, 2000, xp, vista, 9x, nt; vista stands for Vista and later)");
  }
  if (mask == 0) t.ctx().Fail(t.LineOfKey("os"), t.Key("os") + " must name at least one system class");
  return mask;
}

uint32_t ShowCommand(const Table& t) {
  std::optional<size_t> c = t.Choice("show", {"normal", "minimized", "maximized"});
  return c ? static_cast<uint32_t>(*c) : 0;
}

// A shortcut's file name (in the code page), with ".lnk" added unless it ends with ".lnk" or ".pif".
std::string LinkFileName(const Context& ctx, int line, const std::string& key, const std::string& name) {
  std::string bad = BadName(name);
  if (!bad.empty()) ctx.Fail(line, key + ": " + bad + " cannot name a shortcut");
  std::string lower = LowerAscii(name);
  bool hasExtension = lower.size() > 4 && (lower.compare(lower.size() - 4, 4, ".lnk") == 0 ||
                                           lower.compare(lower.size() - 4, 4, ".pif") == 0);
  std::string full = hasExtension ? name : name + ".lnk";
  if (full.size() > kMaxPathText) ctx.Fail(line, key + " is too long");
  return full;
}

// The link name from key k of the table, or the fallback (already in the code page).
std::string LinkName(const Table& t, const std::string& k, const std::string& fallback) {
  return LinkFileName(t.ctx(), t.LineOfKey(k), t.Key(k), t.Ansi(k).value_or(fallback));
}

// "#Start Menu#\...", "#Startup#", "#Desktop#\..." or a folder below the Programs menu; several with ';'.
std::string ShortcutFolder(const Context& ctx, int line, const std::string& key, const std::string& text) {
  std::string s = Backslashes(text);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t end = s.find(';', start);
    std::string one = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string lower = LowerAscii(one), prefix, rest = one;
    for (const char* p : {"#start menu#", "#desktop#"})
      if (lower.compare(0, std::strlen(p), p) == 0) {
        prefix = one.substr(0, std::strlen(p));
        rest = one.substr(std::strlen(p));
        if (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
      }
    if (lower == "#startup#") {
      prefix = one;
      rest.clear();
    }
    std::string sub = RelativePath(ctx, line, key, rest, true);
    if (!out.empty()) out += ";";
    out += prefix.empty() ? sub : (sub.empty() ? prefix : prefix + "\\" + sub);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The icon file of a shortcut, relative to the install folder.
std::string IconPath(const Table& t) {
  std::optional<std::string> icon = t.Ansi("icon");
  return icon ? RelativePath(t.ctx(), t.LineOfKey("icon"), t.Key("icon"), *icon, false) : "";
}

struct ItemOptions {
  std::string defaultShortcutFolder;
  std::string stem;  // file name without extension, for default shortcut names
};

// shortcut, desktop_shortcut and launch of a file or external file.
void ParseShortcutsAndLaunch(const Table& t, writer::Item& it, const ItemOptions& o) {
  if (std::optional<Table> s = t.Sub("shortcut")) {
    s->Allow({"name", "folder", "arguments", "icon", "icon_index", "show"});
    it.strings[2] = LinkName(*s, "name", o.stem);
    std::string folder = s->Ansi("folder").value_or(o.defaultShortcutFolder);
    it.strings[1] = ShortcutFolder(t.ctx(), s->LineOfKey("folder"), s->Key("folder"), folder);
    it.strings[3] = s->Ansi("arguments").value_or("");
    it.strings[4] = IconPath(*s);
    it.iconIndex = static_cast<uint16_t>(s->IntIn("icon_index", 0, 0, 65535));
    it.itemFlags2 |= ShowCommand(*s);
  }
  if (const toml::node* d = t.Find("desktop_shortcut")) {
    if (d->is_boolean()) {
      std::string name = it.strings[2].empty() ? o.stem : it.strings[2].substr(0, it.strings[2].size() - 4);
      if (d->as_boolean()->get()) it.strings[5] = LinkFileName(t.ctx(), LineOf(*d), t.Key("desktop_shortcut"), name);
    } else if (d->is_table()) {
      Table s = *t.Sub("desktop_shortcut");
      s.Allow({"name", "arguments", "icon", "show"});
      std::string fallback = it.strings[2].empty() ? o.stem : it.strings[2].substr(0, it.strings[2].size() - 4);
      it.strings[5] = LinkName(s, "name", fallback);
      it.strings[6] = s.Ansi("arguments").value_or("");
      it.strings[7] = IconPath(s);
      it.itemFlags2 |= ShowCommand(s) << 2;
    } else {
      t.WrongType("desktop_shortcut", *d, "a boolean or a table");
    }
  }
  if (std::optional<Table> l = t.Sub("launch")) {
    l->Allow({"phase", "wait", "after_restart", "arguments", "document"});
    int64_t phase = 0;
    const toml::node* p = l->Find("phase");
    if (!p)
      t.ctx().Fail(l->line(), l->Key("phase") +
                                  " is missing (1 after install, 2 on the completion page, "
                                  "3 after the wizard, 4 at the end)");
    if (p->is_integer()) {
      phase = l->IntIn("phase", 0, 1, 4);
    } else if (p->is_string()) {
      phase = static_cast<int64_t>(*l->Choice("phase", {"after_install", "completion", "after_wizard", "at_exit"})) + 1;
    } else {
      l->WrongType("phase", *p, "an integer 1 to 4 or a phase name");
    }
    it.itemFlags |= static_cast<uint32_t>(phase) << 24;
    if (l->Bool("wait", false)) it.itemFlags |= item::kLaunchWait;
    if (l->Bool("after_restart", false)) {
      if (phase > 2)
        t.ctx().Fail(l->LineOfKey("after_restart"), l->Key("after_restart") + " applies to phases 1 and 2 only");
      it.itemFlags |= item::kLaunchAfterRestart;
    }
    if (l->Bool("document", false)) it.itemFlags |= item::kLaunchDocument;
    it.strings[8] = l->Ansi("arguments").value_or("");
    if (!it.strings[8].empty() && (it.itemFlags & item::kLaunchDocument))
      t.ctx().Fail(l->LineOfKey("arguments"), l->Key("arguments") + ": a document is opened without arguments");
  }
}

struct TargetKind {
  uint32_t folder = item::kFolderInstall;
  std::string macro;  // string 9 for folder 8
};

TargetKind ParseTargetFolder(const Table& t, bool folderItem) {
  TargetKind k;
  std::optional<std::string> s = t.Str("target_folder");
  if (!s) return k;
  static const std::pair<const char*, uint32_t> kKinds[] = {
      {"install", item::kFolderInstall}, {"windows", item::kFolderWindows}, {"system", item::kFolderSharedSystem},
      {"fonts", item::kFolderFonts},     {"desktop", item::kFolderDesktop}, {"documents", item::kFolderDocuments},
      {"appdata", item::kFolderAppData}};
  for (auto& [name, value] : kKinds)
    if (*s == name) {
      k.folder = value;
      if (folderItem && value != item::kFolderInstall && value != item::kFolderDocuments &&
          value != item::kFolderAppData)
        t.ctx().Fail(t.LineOfKey("target_folder"),
                     t.Key("target_folder") + ": a folder can be made in install, documents or appdata only");
      return k;
    }
  if (s->find('#') == std::string::npos && s->find('\\') == std::string::npos && s->find('/') == std::string::npos)
    t.ctx().Fail(t.LineOfKey("target_folder"),
                 t.Key("target_folder") +
                     " must be install, windows, system, fonts, desktop, documents, appdata or "
                     "a folder with path macros such as \"#CommonFiles#\\\\Example\", not '" +
                     *s + "'");
  if (folderItem)
    t.ctx().Fail(t.LineOfKey("target_folder"), t.Key("target_folder") + ": a folder cannot be made in a macro folder");
  k.folder = item::kFolderMacro;
  k.macro = MacroFolder(t.ctx(), t.LineOfKey("target_folder"), t.Key("target_folder"),
                        t.ctx().Ansi(t.LineOfKey("target_folder"), t.Key("target_folder"), *s));
  return k;
}

bool KeepsSubFolders(uint32_t folder) {
  return folder == item::kFolderInstall || folder == item::kFolderDocuments || folder == item::kFolderAppData;
}

// "1.2.3.4" -> (MS, LS).
std::optional<std::pair<uint32_t, uint32_t>> ParseVersion(const std::string& s) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t n = 0, i = 0;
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

int64_t UnixNanoseconds(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// ---- Globs --------------------------------------------------------------------------------------------------

bool HasWildcard(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

bool MatchName(const char* p, const char* n) {
  for (; *p; ++p, ++n) {
    if (*p == '*') {
      while (p[1] == '*') ++p;
      for (const char* k = n;; ++k) {
        if (MatchName(p + 1, k)) return true;
        if (!*k) return false;
      }
    }
    if (!*n) return false;
    if (*p == '?') continue;
    if (*p == '[') {
      const char* q = p + 1;
      bool negate = *q == '!' || *q == '^';
      if (negate) ++q;
      bool hit = false;
      const char* start = q;
      while (*q && (*q != ']' || q == start)) {
        if (q[1] == '-' && q[2] && q[2] != ']') {
          hit = hit || (*n >= *q && *n <= q[2]);
          q += 3;
        } else {
          hit = hit || *n == *q;
          ++q;
        }
      }
      if (!*q) return *p == *n && MatchName(p + 1, n + 1);  // no closing ']': a plain '['
      if (hit == negate) return false;
      p = q;
      continue;
    }
    if (*p != *n) return false;
  }
  return !*n;
}

void GlobWalk(const fs::path& dir, const std::vector<std::string>& segs, size_t at, const std::string& rel,
              std::vector<GlobMatch>& out) {
  std::error_code ec;
  if (at == segs.size()) return;
  const std::string& seg = segs[at];
  bool last = at + 1 == segs.size();
  if (seg == "**") {
    // Zero folders: the rest of the pattern here; "**" at the end takes every file below.
    if (last) {
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name[0] == '.') continue;
        std::string r = rel.empty() ? name : rel + "/" + name;
        if (it->is_regular_file(ec))
          out.push_back({it->path().string(), r});
        else if (it->is_directory(ec) && !it->is_symlink(ec))
          GlobWalk(it->path(), segs, at, r, out);
      }
      return;
    }
    GlobWalk(dir, segs, at + 1, rel, out);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name[0] == '.' || !it->is_directory(ec) || it->is_symlink(ec)) continue;
      GlobWalk(it->path(), segs, at, rel.empty() ? name : rel + "/" + name, out);
    }
    return;
  }
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name[0] == '.' && seg[0] != '.') continue;
    if (!MatchName(seg.c_str(), name.c_str())) continue;
    std::string r = rel.empty() ? name : rel + "/" + name;
    if (last) {
      if (it->is_regular_file(ec)) out.push_back({it->path().string(), r});
    } else if (it->is_directory(ec)) {
      GlobWalk(it->path(), segs, at + 1, r, out);
    }
  }
}

// ---- Defaults and texts -------------------------------------------------------------------------------------

const char* const kPageNames[] = {"welcome",      "information", "agreement", "directory",
                                  "confirmation", "progress",    "completion"};

std::optional<uint8_t> PageKind(const std::string& name) {
  for (uint8_t k = 0; k < 7; ++k)
    if (name == kPageNames[k]) return k;
  if (name == "license") return 2;
  if (name == "confirm") return 4;
  if (name == "finish") return 6;
  return std::nullopt;
}

std::vector<uint8_t> ParsePages(const Table& t) {
  std::vector<uint8_t> pages;
  for (auto& [name, line] : t.Strings("pages")) {
    std::optional<uint8_t> k = PageKind(name);
    if (!k)
      t.ctx().Fail(line,
                   t.Key("pages") + ": unknown page '" + name +
                       "' (known: welcome, information, agreement, directory, confirmation, progress, completion)");
    pages.push_back(*k);
  }
  if (pages.empty()) t.ctx().Fail(t.LineOfKey("pages"), t.Key("pages") + " must name at least one page");
  if (pages.size() > static_cast<size_t>(kMaxPageSequence))
    t.ctx().Fail(t.LineOfKey("pages"), t.Key("pages") + " names more than 11 pages");
  return pages;
}

// Overrides of texts by "group.index" (quoted key) or group.index (a dotted key, that is a table per group).
struct TextOverride {
  int group, index, line;
  std::string key, text;  // text in UTF-8
};

std::vector<TextOverride> ParseTextOverrides(const Table& t) {
  std::vector<TextOverride> out;
  auto number = [&](const std::string& digits, int line, int max) {
    bool ok = !digits.empty() && digits.size() <= 5;
    int v = 0;
    for (char c : digits) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) v = v * 10 + (c - '0');
    }
    if (!ok || v > max)
      t.ctx().Fail(line, t.path() + ": '" + digits + "' is not a text key \"group.index\" (group 0 to 9)");
    return v;
  };
  auto add = [&](const std::string& g, const std::string& i, const toml::node& v, int line) {
    std::string key = t.path() + ".\"" + g + "." + i + "\"";
    TextOverride o{number(g, line, 9), number(i, line, 999), line, key, ""};
    if (!v.is_string()) t.ctx().Fail(LineOf(v), key + " must be a string, not " + std::string(TypeName(v)));
    o.text = t.ctx().Substitute(LineOf(v), key, v.as_string()->get());
    out.push_back(o);
  };
  for (auto&& [k, v] : t.raw()) {
    std::string key(k.str());
    int line = static_cast<int>(k.source().begin.line);
    size_t dot = key.find('.');
    if (dot != std::string::npos) {
      add(key.substr(0, dot), key.substr(dot + 1), v, line);
    } else if (v.is_table()) {
      for (auto&& [k2, v2] : *v.as_table())
        add(key, std::string(k2.str()), v2, static_cast<int>(k2.source().begin.line));
    } else {
      number(key, line, -1);
    }
  }
  return out;
}

void ApplyOverrides(std::array<std::vector<std::string>, 10>& groups, const std::vector<TextOverride>& overrides,
                    std::map<std::pair<int, int>, std::pair<int, std::string>>& origins) {
  for (const TextOverride& o : overrides) {
    auto& g = groups[static_cast<size_t>(o.group)];
    if (g.size() <= static_cast<size_t>(o.index)) g.resize(static_cast<size_t>(o.index) + 1);
    g[static_cast<size_t>(o.index)] = o.text;
    origins[{o.group, o.index}] = {o.line, o.key};
  }
}

// ---- The tables ---------------------------------------------------------------------------------------------

struct WizardSpec {
  std::vector<uint8_t> pages;
  int pagesLine = 0;
  bool pagesGiven = false;
  std::optional<std::string> license, information;  // in the code page
  int licenseLine = 0, informationLine = 0;
  std::vector<TextOverride> texts;
  uint32_t wizardOptions = 0;
};

void ParseSetup(Context& ctx, const Table& s, Project& p) {
  s.Allow({"name", "version", "publisher", "output", "compression", "level", "volume_size", "silent",
           "restart_prompt_when_silent", "codepage", "preview", "preview_page"});
  // The code page first: every text after it is converted to it.
  int64_t cp = s.IntIn("codepage", 1252, 0, 65535);
  if (!IsSupportedCodePage(static_cast<int>(cp)))
    ctx.Fail(s.LineOfKey("codepage"),
             "setup.codepage " + std::to_string(cp) + " is not supported (" + SupportedCodePages() + ")");
  ctx.codePage = p.codePage = static_cast<int>(cp);
  std::optional<std::string> name = s.Str("name"), version = s.Str("version");
  if (!name || name->empty()) ctx.Fail(s.line(), "setup.name is missing: the product name shown to the user");
  if (!version) ctx.Fail(s.line(), "setup.version is missing");
  p.name = *name;
  p.version = *version;
  p.publisher = s.Str("publisher", "");
  for (const char* k : {"name", "version", "publisher"}) s.Ansi(k);  // each must fit the code page
  ctx.vars["name"] = p.name;
  ctx.vars["version"] = p.version;
  ctx.vars["publisher"] = p.publisher;

  p.output = ProjectPath(ctx, s.Str("output", "setup.exe")).lexically_normal().string();
  if (std::optional<size_t> c = s.Choice("compression", {"zlib", "bzip2", "auto"}))
    p.compression = *c == 0 ? Compression::Zlib : *c == 1 ? Compression::Bzip2 : Compression::Auto;
  if (std::optional<size_t> l = s.Choice("level", {"fast", "normal", "max"}))
    p.level = *l == 0 ? Level::Fast : *l == 1 ? Level::Normal : Level::Max;
  if (const toml::node* v = s.Find("volume_size")) {
    p.volumeOrigin = {LineOf(*v), "setup.volume_size"};
    std::optional<uint64_t> size;
    if (v->is_integer() && v->as_integer()->get() >= 0)
      size = static_cast<uint64_t>(v->as_integer()->get());
    else if (v->is_string())
      size = ParseSize(*s.Str("volume_size"));
    else if (!v->is_integer())
      s.WrongType("volume_size", *v, "a size such as \"1440KB\"");
    if (!size) ctx.Fail(LineOf(*v), "setup.volume_size must be a size such as \"1440KB\", \"650MB\" or \"0\"");
    p.volumeSize = *size;
  }
  if (s.Bool("silent", false)) p.settings.windowFlags |= settings::kSilentInstall;
  if (s.Bool("restart_prompt_when_silent", false)) p.settings.windowFlags |= settings::kRestartPromptWhenSilent;
  if (s.Has("preview_page") || s.Bool("preview", false)) {
    uint16_t page = 0xFFFF;
    if (std::optional<std::string> pp = s.Str("preview_page")) {
      std::optional<uint8_t> k = PageKind(*pp);
      if (!k) ctx.Fail(s.LineOfKey("preview_page"), "setup.preview_page: unknown page '" + *pp + "'");
      page = *k;
    }
    p.preview = std::make_pair(page, uint16_t{0});
  }
}

void ParseBackground(const Context& ctx, const Table& b, Project& p) {
  b.Allow({"mode", "color", "gradient_end", "framed", "maximized", "image_layout", "image_x", "image_y", "images",
           "title", "title_style"});
  uint32_t& f = p.settings.windowFlags;
  bool full = b.Choice("mode", {"window", "fullscreen"}).value_or(0) == 1;
  if (full) f |= 0x0002;
  p.settings.backgroundColor = ParseColour(b, "color", 0x00800000);
  if (b.Has("gradient_end")) {
    p.settings.gradientEndColor = ParseColour(b, "gradient_end", 0);
    f |= 0x0004;
  }
  if (b.Bool("maximized", false)) f |= 0x0008;
  if (b.Bool("framed", false)) f |= 0x0010;
  size_t layout = b.Choice("image_layout", {"position", "stretch", "tile"}).value_or(0);
  if (layout == 1) f |= 0x0020;
  if (layout == 2) f |= 0x0040;
  size_t x = b.Choice("image_x", {"left", "center", "right"}).value_or(0);
  if (x == 1) f |= 0x0100;
  if (x == 2) f |= 0x0200;
  size_t y = b.Choice("image_y", {"top", "center", "bottom"}).value_or(0);
  if (y == 1) f |= 0x1000;
  if (y == 2) f |= 0x2000;
  for (const Table& img : b.Tables("images")) {
    img.Allow({"file", "screen"});
    std::optional<std::string> file = img.Str("file");
    if (!file) ctx.Fail(img.line(), img.Key("file") + " is missing");
    BackgroundImageSpec spec;
    spec.image = ReadBmp(ctx, img.LineOfKey("file"), img.Key("file"), *file);
    spec.screenWidth = spec.image.width;
    spec.screenHeight = spec.image.height;
    if (std::optional<std::string> screen = img.Str("screen")) {
      unsigned w = 0, h = 0;
      char tail = 0;
      if (std::sscanf(screen->c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w == 0 || h == 0 || w > 100000 || h > 100000)
        ctx.Fail(img.LineOfKey("screen"), img.Key("screen") + " must be a screen size such as \"1024x768\"");
      spec.screenWidth = static_cast<int32_t>(w);
      spec.screenHeight = static_cast<int32_t>(h);
    }
    p.backgroundImages.push_back(std::move(spec));
  }
  std::optional<std::string> title = b.Ansi("title");
  if (title && !title->empty()) p.backgroundTitle = *title;
  if (std::optional<Table> st = b.Sub("title_style")) {
    st->Allow({"color", "shadow_color", "align", "font"});
    if (!p.backgroundTitle) ctx.Warn(st->line(), "background.title_style without a background.title has no effect");
  }
  if (p.backgroundTitle) {
    std::optional<Table> st = b.Sub("title_style");
    uint32_t colour = st ? ParseColour(*st, "color", 0x00FFFFFF) : 0x00FFFFFF;
    uint32_t shadow = st ? ParseColour(*st, "shadow_color", 0) : 0;
    uint32_t right = st ? static_cast<uint32_t>(st->Choice("align", {"left", "right"}).value_or(0)) : 0;
    writer::LogFont font;
    font.faceName = "Arial";
    font.height = -48;
    font.weight = 700;
    font.italic = 1;
    font.charSet = CharSetOf(ctx.codePage);
    if (st) {
      if (std::optional<Table> ft = st->Sub("font")) font = ParseFont(*ft, font, ctx.codePage);
    }
    Bytes style;
    for (uint32_t v : {shadow, colour, right})
      for (int i = 0; i < 4; ++i) style.push_back(static_cast<uint8_t>(v >> (8 * i)));
    Bytes lf = LogFontBytes(font);
    style.insert(style.end(), lf.begin(), lf.end());
    p.titleStyle = style;
    if (!full) ctx.Warn(b.LineOfKey("title"), "background.title is drawn in fullscreen mode only");
  }
}

WizardSpec ParseWizard(const Context& ctx, const std::optional<Table>& w, Project& p) {
  WizardSpec spec;
  p.settings.wizardFont.faceName = "Tahoma";
  p.settings.wizardFont.height = -11;
  p.settings.wizardFont.charSet = CharSetOf(ctx.codePage);
  p.sideImage = DefaultSideImage(kSideWidth, SideImageHeight(p.settings.wizardHeight));
  p.headerImage = DefaultHeaderImage(kHeaderImageSize);
  if (!w) return spec;
  w->Allow({"width", "height", "font", "pages", "license", "license_text", "information", "information_text",
            "side_image", "header_image", "page_title_in_caption", "install_before_completion", "skip_completion",
            "texts"});
  p.settings.wizardWidth = static_cast<int32_t>(w->IntIn("width", 497, 400, 2000));
  p.settings.wizardHeight = static_cast<int32_t>(w->IntIn("height", 360, 300, 2000));
  p.sideImage = DefaultSideImage(kSideWidth, SideImageHeight(p.settings.wizardHeight));
  if (std::optional<Table> f = w->Sub("font"))
    p.settings.wizardFont = ParseFont(*f, p.settings.wizardFont, ctx.codePage);
  if (w->Has("pages")) {
    spec.pages = ParsePages(*w);
    spec.pagesGiven = true;
    spec.pagesLine = w->LineOfKey("pages");
  }
  for (auto [key, inlineKey, target, line] :
       {std::make_tuple("license", "license_text", &spec.license, &spec.licenseLine),
        std::make_tuple("information", "information_text", &spec.information, &spec.informationLine)}) {
    if (w->Has(key) && w->Has(inlineKey))
      ctx.Fail(w->LineOfKey(inlineKey), w->Key(key) + " and " + w->Key(inlineKey) + " exclude each other");
    if (std::optional<std::string> file = w->Str(key)) {
      *target = ReadText(ctx, w->LineOfKey(key), w->Key(key), *file);
      *line = w->LineOfKey(key);
    } else if (std::optional<std::string> text = w->Ansi(inlineKey)) {
      *target = *text;
      *line = w->LineOfKey(inlineKey);
    }
  }
  for (auto [key, image] :
       {std::make_pair("side_image", &p.sideImage), std::make_pair("header_image", &p.headerImage)}) {
    if (std::optional<std::string> file = w->Str(key)) {
      if (file->empty())
        image->reset();
      else
        *image = ReadBmp(ctx, w->LineOfKey(key), w->Key(key), *file);
    }
  }
  if (w->Bool("page_title_in_caption", false)) spec.wizardOptions |= part::kPageTitleInCaption;
  if (w->Bool("install_before_completion", false)) spec.wizardOptions |= part::kInstallBeforeEndPage;
  if (w->Bool("skip_completion", false)) spec.wizardOptions |= part::kSkipEndPage;
  if (std::optional<Table> t = w->Sub("texts")) spec.texts = ParseTextOverrides(*t);
  return spec;
}

uint32_t RegistryRootHandle(const Table& t, const std::string& k) {
  std::optional<size_t> c = t.Choice(
      k, {"HKCR", "HKCU", "HKLM", "HKU", "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"});
  if (!c) t.ctx().Fail(t.line(), t.Key(k) + " is missing (HKCR, HKCU, HKLM or HKU)");
  return 0x80000000u + static_cast<uint32_t>(*c % 4);
}

std::string RegistryKeyPath(const Table& t, const std::string& k) {
  std::optional<std::string> s = t.Ansi(k);
  if (!s || s->empty()) t.ctx().Fail(t.line(), t.Key(k) + " is missing: the key path below the root");
  if ((*s)[0] == '\\' || s->back() == '\\' || s->find("\\\\") != std::string::npos)
    t.ctx().Fail(t.LineOfKey(k), t.Key(k) + " '" + *s + "' is not a registry key path");
  return *s;
}

void CheckTargets(const Context& ctx, const PartSpec& part) {
  std::map<std::string, std::string> seen;  // place -> what puts a file there
  auto place = [](const writer::Item& it) {
    std::string name = it.strings[0];
    if (!KeepsSubFolders(it.targetFolder)) name = name.substr(name.rfind('\\') + 1);
    return std::to_string(it.targetFolder) + "|" + LowerAscii(it.strings[9]) + "|" + LowerAscii(name);
  };
  if (part.uninstallerItem) seen[place(*part.uninstallerItem)] = "the uninstaller";
  for (const FileEntry& f : part.files) {
    auto [it, fresh] = seen.emplace(place(f.item), "'" + f.source + "'");
    if (!fresh)
      ctx.Fail(f.origin.line,
               "'" + f.source + "' and " + it->second + " would both be installed as '" + f.item.strings[0] + "'");
  }
}

PartSpec ParsePart(const Context& ctx, const Table& t, const Project& p, const WizardSpec& wiz, size_t index) {
  t.Allow({"name",
           "display_name",
           "folder",
           "folder_editable",
           "assume_new_files",
           "remember_folder",
           "remember_folder_ini",
           "add_remove_entry",
           "uninstaller",
           "uninstaller_shortcut",
           "reuse_uninstaller",
           "uninstaller_texts",
           "shortcut_folder",
           "start",
           "pages",
           "texts",
           "finish_button",
           "finish_checkbox",
           "files",
           "folders",
           "external_files",
           "registry_keys"});
  PartSpec part;
  part.origin = {t.line(), "part"};
  writer::Part& r = part.record;
  std::string displayUtf8 = t.Str("display_name", p.name);
  if (displayUtf8.empty()) ctx.Fail(t.LineOfKey("display_name"), "part.display_name must not be empty");
  r.displayName = t.Ansi("display_name").value_or(ctx.Ansi(0, "setup.name", p.name));
  r.partName = t.Ansi("name").value_or("Default");
  std::string defaultFolder =
      p.publisher.empty() ? "#Program Files#\\" + p.name : "#Program Files#\\" + p.publisher + "\\" + p.name;
  std::string folderText = t.Str("folder", defaultFolder);
  if (LowerAscii(folderText) == "#parent#")
    r.defaultFolder = "#parent#";
  else
    r.defaultFolder = MacroFolder(ctx, t.LineOfKey("folder"), "part.folder",
                                  ctx.Ansi(t.LineOfKey("folder"), "part.folder", folderText));
  if (t.Bool("folder_editable", true)) r.partFlags |= part::kFolderEditable;
  if (t.Bool("assume_new_files", false)) r.partFlags |= part::kAssumeNewFiles;
  if (std::optional<Table> rf = t.Sub("remember_folder")) {
    rf->Allow({"root", "key", "value"});
    std::optional<size_t> root = rf->Choice("root", {"HKCR", "HKCU", "HKLM", "HKU", "HKLM_HKCU"});
    r.folderRegRoot = static_cast<uint32_t>(root.value_or(2));
    r.folderRegKey = RegistryKeyPath(*rf, "key");
    std::optional<std::string> value = rf->Ansi("value");
    if (!value) ctx.Fail(rf->line(), rf->Key("value") + " is missing: the value name that holds the folder");
    r.folderRegValue = *value;
    r.partFlags |= part::kSaveFolderToRegistry;
  }
  if (std::optional<Table> ri = t.Sub("remember_folder_ini")) {
    ri->Allow({"file", "section", "key"});
    for (const char* k : {"file", "section", "key"})
      if (!ri->Has(k) || ri->Str(k)->empty()) ctx.Fail(ri->line(), ri->Key(k) + " is missing");
    r.folderIniFile = Backslashes(*ri->Ansi("file"));
    r.folderIniSection = *ri->Ansi("section");
    r.folderIniKey = *ri->Ansi("key");
    r.partFlags |= part::kSaveFolderToIni;
  }
  if (t.Bool("reuse_uninstaller", false)) r.partFlags |= part::kReuseUninstaller;

  std::string shortcutFolderUtf8 = t.Str("shortcut_folder", displayUtf8);
  std::string shortcutFolder =
      ShortcutFolder(ctx, t.LineOfKey("shortcut_folder"), "part.shortcut_folder",
                     ctx.Ansi(t.LineOfKey("shortcut_folder"), "part.shortcut_folder", shortcutFolderUtf8));

  TextNames names{displayUtf8, p.version};
  // The uninstaller: its item, its texts and its shortcut.
  std::optional<std::string> uninstallerName = "uninstall.exe";
  if (const toml::node* u = t.Find("uninstaller")) {
    if (u->is_boolean()) {
      if (u->as_boolean()->get()) ctx.Fail(LineOf(*u), "part.uninstaller takes a file name, or false for none");
      uninstallerName.reset();
    } else if (u->is_string()) {
      uninstallerName = RelativePath(ctx, LineOf(*u), "part.uninstaller", *t.Ansi("uninstaller"), false);
    } else {
      t.WrongType("uninstaller", *u, "a file name or false");
    }
  }
  part.uninstallerTexts = DefaultUninstallerTexts(names);
  if (std::optional<Table> ut = t.Sub("uninstaller_texts")) {
    std::vector<const char*> keys(kUninstallerTextKeys.begin(), kUninstallerTextKeys.end());
    for (auto&& [k, v] : ut->raw()) {
      auto pos = std::find_if(keys.begin(), keys.end(), [&](const char* n) { return k.str() == n; });
      if (pos == keys.end()) {
        std::string list;
        for (const char* n : keys) list += (list.empty() ? "" : ", ") + std::string(n);
        ctx.Fail(static_cast<int>(k.source().begin.line),
                 "unknown key '" + std::string(k.str()) + "' in [part.uninstaller_texts] (known: " + list + ")");
      }
      size_t i = static_cast<size_t>(pos - keys.begin());
      std::string text = *ut->Str(std::string(k.str()));
      if (auto bad = CheckFormat(text, FormatOfUninstallerText(static_cast<int>(i))))
        ctx.Fail(LineOf(v), ut->Key(std::string(k.str())) + " " + *bad);
      part.uninstallerTexts[i] = text;
    }
    if (!uninstallerName) ctx.Warn(ut->line(), "part.uninstaller_texts without an uninstaller has no effect");
  }
  for (size_t i = 0; i < part.uninstallerTexts.size(); ++i)
    part.uninstallerTexts[i] =
        ctx.Ansi(t.line(), std::string("part.uninstaller_texts.") + kUninstallerTextKeys[i], part.uninstallerTexts[i]);
  if (uninstallerName) {
    writer::Item u;
    u.inputStatus = item::kUninstallerItem;
    u.itemFlags = item::kOsMask;
    u.strings[0] = *uninstallerName;
    if (const toml::node* s = t.Find("uninstaller_shortcut")) {
      std::string fallback = "Uninstall " + displayUtf8;
      if (s->is_string()) {
        u.strings[2] = LinkName(t, "uninstaller_shortcut", fallback);
        u.strings[1] = shortcutFolder;
      } else if (s->is_table()) {
        Table st = *t.Sub("uninstaller_shortcut");
        st.Allow({"name", "folder"});
        u.strings[2] = LinkName(st, "name", ctx.Ansi(st.line(), "part.uninstaller_shortcut.name", fallback));
        u.strings[1] = st.Has("folder")
                           ? ShortcutFolder(ctx, st.LineOfKey("folder"), st.Key("folder"), *st.Ansi("folder"))
                           : shortcutFolder;
      } else {
        t.WrongType("uninstaller_shortcut", *s, "a shortcut name or a table");
      }
    }
    part.uninstallerItem = u;
  } else if (t.Has("uninstaller_shortcut")) {
    ctx.Fail(t.LineOfKey("uninstaller_shortcut"), "part.uninstaller_shortcut needs an uninstaller");
  }
  if (std::optional<bool> arp = t.Bool("add_remove_entry")) {
    part.addRemoveDefault = false;
    if (*arp) {
      if (!uninstallerName)
        ctx.Fail(t.LineOfKey("add_remove_entry"), "part.add_remove_entry needs an uninstaller (part.uninstaller)");
      r.partFlags |= part::kAddRemoveEntry;
    }
  }

  // Texts: defaults, the agreement and information texts, the completion page's extras, then overrides.
  auto groups = DefaultStringGroups(names);
  if (wiz.license) groups[2][3] = *wiz.license;
  if (wiz.information) groups[1][4] = *wiz.information;
  if (std::optional<std::string> b = t.Str("finish_button")) {
    groups[6][6] = *b;
    r.partFlags |= part::kFinishActionButton;
  }
  if (std::optional<std::string> c = t.Str("finish_checkbox")) {
    groups[6][7] = *c;
    r.partFlags |= part::kFinishOptionBox;
  }
  std::map<std::pair<int, int>, std::pair<int, std::string>> origins;
  ApplyOverrides(groups, wiz.texts, origins);
  if (std::optional<Table> pt = t.Sub("texts")) ApplyOverrides(groups, ParseTextOverrides(*pt), origins);
  for (int g = 0; g < 10; ++g) {
    std::vector<std::string> converted;
    for (size_t i = 0; i < groups[static_cast<size_t>(g)].size(); ++i) {
      const std::string& text = groups[static_cast<size_t>(g)][i];
      auto o = origins.find({g, static_cast<int>(i)});
      int line = o != origins.end() ? o->second.first : t.line();
      std::string key = o != origins.end() ? o->second.second : "text " + std::to_string(g) + "." + std::to_string(i);
      if (auto bad = CheckFormat(text, FormatOfStringGroupText(g, static_cast<int>(i))))
        ctx.Fail(line, key + " " + *bad);
      bool file = (g == 2 && i == 3 && wiz.license && o == origins.end()) ||
                  (g == 1 && i == 4 && wiz.information && o == origins.end());
      converted.push_back(file ? text : ctx.Ansi(line, key, text));
    }
    r.stringGroups[static_cast<size_t>(g)] = converted;
  }

  // Pages: the part's own list, the wizard's, or the default (agreement and information when they have texts).
  std::vector<uint8_t> pages;
  int pagesLine = wiz.pagesLine;
  std::string pagesKey = "wizard.pages";
  if (t.Has("pages")) {
    pages = ParsePages(t);
    pagesLine = t.LineOfKey("pages");
    pagesKey = "part.pages";
  } else if (wiz.pagesGiven) {
    pages = wiz.pages;
  } else {
    pages.push_back(0);
    if (!(*r.stringGroups[1])[4].empty()) pages.push_back(1);
    if (!(*r.stringGroups[2])[3].empty()) pages.push_back(2);
    for (uint8_t k : {3, 4, 5, 6}) pages.push_back(k);
    pagesLine = t.line();
  }
  bool hasPage[7] = {};
  for (uint8_t k : pages) hasPage[k] = true;
  if (hasPage[2] && (*r.stringGroups[2])[3].empty())
    ctx.Fail(pagesLine, pagesKey + " has an agreement page but there is no agreement text (wizard.license)");
  if (hasPage[1] && (*r.stringGroups[1])[4].empty())
    ctx.Fail(pagesLine, pagesKey + " has an information page but there is no information text (wizard.information)");
  if (!hasPage[5] && !(wiz.wizardOptions & part::kInstallBeforeEndPage))
    ctx.Fail(pagesLine, pagesKey +
                            " has no progress page, so nothing would be installed "
                            "(add 'progress' or set wizard.install_before_completion)");
  r.pageSequence = pages;
  r.wizardOptions = wiz.wizardOptions;

  // Items.
  ItemOptions options{shortcutFolder, ""};
  for (const Table& ft : t.Tables("folders")) {
    ft.Allow({"path", "target_folder"});
    std::optional<std::string> path = ft.Ansi("path");
    if (!path) ctx.Fail(ft.line(), ft.Key("path") + " is missing");
    writer::Item it;
    it.itemFlags = item::kFolderItem | item::kOsMask;
    it.targetFolder = ParseTargetFolder(ft, true).folder;
    it.strings[0] = RelativePath(ctx, ft.LineOfKey("path"), ft.Key("path"), *path, false) + "\\";
    part.folders.push_back(it);
  }
  for (const Table& ft : t.Tables("files")) {
    ft.Allow({"source", "target", "target_folder", "shortcut", "desktop_shortcut", "launch", "self_register", "shared",
              "read_only", "keep_existing", "check_existing", "version_check", "language_check", "os", "file_times",
              "compression", "screen_saver"});
    std::optional<std::string> source = ft.Str("source");
    if (!source || source->empty()) ctx.Fail(ft.line(), ft.Key("source") + " is missing: a file or glob");
    int sourceLine = ft.LineOfKey("source");
    std::string what = "part.files.source '" + *source + "'";
    std::vector<GlobMatch> matches;
    try {
      std::string pattern = *source;
      std::replace(pattern.begin(), pattern.end(), '\\', '/');
      matches = ExpandGlob(ctx.dir.string(), pattern);
    } catch (const std::runtime_error& e) {
      ctx.Fail(sourceLine, what + ": " + e.what());
    }
    if (matches.empty()) ctx.Fail(sourceLine, what + " matches no file");
    TargetKind kind = ParseTargetFolder(ft, false);
    std::string sub = RelativePath(ctx, ft.LineOfKey("target"), ft.Key("target"), ft.Ansi("target").value_or(""), true);
    if (!KeepsSubFolders(kind.folder) && !sub.empty() && kind.folder != item::kFolderMacro)
      ctx.Fail(ft.LineOfKey("target"), ft.Key("target") +
                                           ": files in this target_folder are installed by their base "
                                           "name, so a sub-folder would be lost");
    bool many = matches.size() > 1;
    if (many && (ft.Has("shortcut") || ft.Has("desktop_shortcut") || ft.Has("launch")))
      ctx.Fail(sourceLine, what + " matches " + std::to_string(matches.size()) +
                               " files; shortcut, desktop_shortcut and launch need a source that names one file");
    uint32_t flags = OsMask(ft);
    if (ft.Bool("file_times", true)) flags |= item::kHasFileTimes;
    if (ft.Bool("shared", false)) {
      flags |= item::kSharedFile;
      if (kind.folder == item::kFolderInstall)
        ctx.Warn(ft.LineOfKey("shared"), ft.Key("shared") + ": shared counts are kept only outside the install folder");
    }
    if (ft.Bool("keep_existing", false)) flags |= item::kKeepExisting;
    if (ft.Bool("check_existing", false)) flags |= item::kCheckExisting;
    if (ft.Bool("screen_saver", false)) flags |= item::kScreenSaver;
    uint32_t flags2 = 0;
    if (ft.Bool("read_only", false)) flags2 |= item::kMakeReadOnly;
    if (std::optional<size_t> reg = ft.Choice("self_register", {"library", "regedit", "typelib"})) {
      flags |= item::kSelfRegister;
      if (*reg == 1) flags2 |= item::kRegisterByRegedit;
      if (*reg == 2) flags2 |= item::kRegisterTypeLib;
    }
    std::optional<std::pair<uint32_t, uint32_t>> version;
    bool versionFromFile = false, languageFromFile = false;
    std::optional<uint16_t> language;
    if (const toml::node* v = ft.Find("version_check")) {
      if (v->is_boolean()) {
        versionFromFile = v->as_boolean()->get();
        if (versionFromFile) flags |= item::kVersionCheck;
      } else if (v->is_string()) {
        version = ParseVersion(*ft.Str("version_check"));
        if (!version) ctx.Fail(LineOf(*v), ft.Key("version_check") + " must be true or a version such as \"1.2.3.4\"");
        if (many)
          ctx.Fail(LineOf(*v), ft.Key("version_check") + ": a version given here needs a source that names one file");
        flags |= item::kVersionCheck;
      } else {
        ft.WrongType("version_check", *v, "a boolean or a version string");
      }
    }
    if (const toml::node* v = ft.Find("language_check")) {
      if (v->is_boolean()) {
        languageFromFile = v->as_boolean()->get();
        if (languageFromFile) flags |= item::kLanguageCheck;
      } else if (v->is_integer()) {
        language = static_cast<uint16_t>(ft.IntIn("language_check", 0, 1, 0xFFFF));
        flags |= item::kLanguageCheck;
      } else {
        ft.WrongType("language_check", *v, "a boolean or a language id such as 0x0409");
      }
    }
    std::optional<Compression> compression;
    if (std::optional<size_t> c = ft.Choice("compression", {"zlib", "bzip2", "auto"}))
      compression = *c == 0 ? Compression::Zlib : *c == 1 ? Compression::Bzip2 : Compression::Auto;

    for (const GlobMatch& m : matches) {
      FileEntry e;
      e.source = m.path;
      e.origin = {sourceLine, "'" + m.path + "'"};
      struct stat st {};
      if (::stat(m.path.c_str(), &st) != 0) ctx.Fail(sourceLine, what + ": '" + m.path + "' cannot be read");
      e.size = static_cast<uint64_t>(st.st_size);
      if (e.size > 0xFFFFFFFFu)
        ctx.Fail(sourceLine, "'" + m.path + "' is 4 GiB or larger; a file must stay below 4 GiB");
      writer::Item& it = e.item;
      it.itemFlags = flags;
      it.itemFlags2 = flags2;
      it.targetFolder = kind.folder;
      std::string rel = ctx.Ansi(sourceLine, what + " (file '" + m.relative + "')", m.relative);
      std::string target = RelativePath(ctx, sourceLine, what + " (file '" + m.relative + "')", rel, false);
      if (!sub.empty()) target = sub + "\\" + target;
      if (kind.folder == item::kFolderMacro) {
        size_t cut = target.rfind('\\');
        it.strings[9] = cut == std::string::npos ? kind.macro : kind.macro + "\\" + target.substr(0, cut);
        if (it.strings[9].size() > kMaxPathText)
          ctx.Fail(sourceLine, what + ": the folder of '" + rel + "' is too long");
      } else if (!KeepsSubFolders(kind.folder) && target.find('\\') != std::string::npos) {
        ctx.Fail(sourceLine, what + ": '" + m.relative +
                                 "' lies in a sub-folder, but this target_folder installs files by "
                                 "their base name");
      }
      if (target.size() > kMaxPathText) ctx.Fail(sourceLine, what + ": the target name of '" + rel + "' is too long");
      it.strings[0] = target;
      if (flags & item::kHasFileTimes)
        it.creationTime = it.accessTime = it.writeTime = FileTimeFromUnixNanoseconds(UnixNanoseconds(st));
      if (version) {
        it.fileVersionMS = version->first;
        it.fileVersionLS = version->second;
      }
      if (language) it.languageId = *language;
      e.versionFromFile = versionFromFile;
      e.languageFromFile = languageFromFile;
      e.compression = compression;
      std::string base = target.substr(target.rfind('\\') + 1);
      options.stem = base.substr(0, base.rfind('.') == 0 ? base.size() : base.rfind('.'));
      ParseShortcutsAndLaunch(ft, it, options);
      part.files.push_back(std::move(e));
    }
  }
  for (const Table& xt : t.Tables("external_files")) {
    xt.Allow({"name", "shortcut", "desktop_shortcut", "launch", "os"});
    std::optional<std::string> name = xt.Ansi("name");
    if (!name) ctx.Fail(xt.line(), xt.Key("name") + " is missing: the file's path next to the setup program");
    writer::Item it;
    it.itemFlags = item::kSourceItem | OsMask(xt);
    it.strings[0] = RelativePath(ctx, xt.LineOfKey("name"), xt.Key("name"), *name, false);
    std::string base = it.strings[0].substr(it.strings[0].rfind('\\') + 1);
    options.stem = base.substr(0, base.rfind('.') == 0 ? base.size() : base.rfind('.'));
    ParseShortcutsAndLaunch(xt, it, options);
    if (it.strings[2].empty() && it.strings[5].empty() && !(it.itemFlags & item::kLaunchPhase))
      ctx.Warn(xt.line(), "part.external_files '" + *name + "' has no shortcut and no launch, so it does nothing");
    part.externalFiles.push_back(it);
  }
  for (const Table& rt : t.Tables("registry_keys")) {
    rt.Allow({"root", "path"});
    part.registryKeys.push_back({RegistryRootHandle(rt, "root"), RegistryKeyPath(rt, "path")});
  }
  if (part.files.empty() && part.folders.empty() && part.externalFiles.empty())
    ctx.Warn(t.line(), "part " + std::to_string(index + 1) + " installs nothing");
  CheckTargets(ctx, part);
  return part;
}

}  // namespace

uint64_t FileTimeFromUnixNanoseconds(int64_t ns) {
  constexpr int64_t kEpochDifference = 11644473600LL;  // seconds from 1601 to 1970
  int64_t ticks = ns / 100 + kEpochDifference * 10000000LL;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

std::optional<uint64_t> ParseSize(const std::string& text) {
  size_t i = 0;
  uint64_t v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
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
  if (factor == 0 || v > UINT64_MAX / factor) return std::nullopt;
  return v * factor;
}

std::vector<GlobMatch> ExpandGlob(const std::string& base, const std::string& pattern) {
  std::vector<std::string> segs;
  for (size_t start = 0;;) {
    size_t end = pattern.find('/', start);
    std::string seg = pattern.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!seg.empty() && seg != ".") segs.push_back(seg);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  fs::path dir = !pattern.empty() && pattern[0] == '/' ? fs::path("/") : fs::path(base);
  size_t fixed = 0;
  while (fixed < segs.size() && !HasWildcard(segs[fixed])) ++fixed;
  std::error_code ec;
  if (fixed == segs.size()) {
    fs::path p = dir;
    for (const std::string& s : segs) p /= s;
    if (segs.empty() || !fs::exists(p, ec)) throw std::runtime_error("no such file");
    if (fs::is_directory(p, ec)) throw std::runtime_error("is a folder (use '" + pattern + "/**' for its files)");
    if (!fs::is_regular_file(p, ec)) throw std::runtime_error("not a regular file");
    return {{p.string(), segs.back()}};
  }
  for (size_t i = 0; i < fixed; ++i) dir /= segs[i];
  if (!fs::is_directory(dir, ec)) throw std::runtime_error("no such folder '" + dir.string() + "'");
  std::vector<std::string> rest(segs.begin() + static_cast<ptrdiff_t>(fixed), segs.end());
  std::vector<GlobMatch> out;
  GlobWalk(dir, rest, 0, "", out);
  std::sort(out.begin(), out.end(), [](const GlobMatch& a, const GlobMatch& b) { return a.relative < b.relative; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const GlobMatch& a, const GlobMatch& b) { return a.relative == b.relative; }),
            out.end());
  return out;
}

Project LoadProject(const std::string& path, const Defines& defines) {
  Project p;
  Context ctx;
  ctx.file = path;
  ctx.warnings = &p.warnings;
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
  WizardSpec wiz = ParseWizard(ctx, top.Sub("wizard"), p);

  std::vector<Table> parts = top.Tables("part");
  if (parts.empty()) ctx.Fail(0, "the project has no [[part]]: at least one install part is needed");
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
    bool shown = false;
    for (const PartSpec& part : p.parts)
      for (uint8_t k : part.record.pageSequence) shown = shown || k == kind;
    if (*given && !shown)
      ctx.Fail(line, std::string(key) + " is set but no part has " + (kind == 2 ? "an agreement" : "an information") +
                         " page in its pages");
  }
  if (startPart > 0 && !p.preview)
    ctx.Fail(parts[static_cast<size_t>(startPart)].LineOfKey("start"),
             "part.start on a part other than the first needs setup.preview = true: a real setup always starts with "
             "its first part, and only a preview can start with another");
  if (p.preview) p.preview->second = static_cast<uint16_t>(startPart < 0 ? 0 : startPart);
  return p;
}

}  // namespace kestrin::builder
