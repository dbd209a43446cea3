// The project loader's shared pieces: the parsing context (file, variables, code page), typed table access,
// and the value, path and item parsers every section of the project file uses. Internal to the loader.
#pragma once
#include <stdint.h>
#include <sys/stat.h>

#include <toml++/toml.h>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/layout.h"
#include "archive/state.h"
#include "builder/codepage.h"
#include "builder/project.h"
#include "builder/theme.h"

namespace kestrin::builder::project_parse {

namespace fs = std::filesystem;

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
  std::vector<std::string>* inputs = nullptr;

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

inline const char* TypeName(const toml::node& n) {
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

inline int LineOf(const toml::node& n) { return static_cast<int>(n.source().begin.line); }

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

// ---- Values (project_values.cpp) ----------------------------------------------------------------------------

uint32_t ParseColour(const Table& t, const std::string& k, uint32_t fallback);
writer::LogFont ParseFont(const Table& t, writer::LogFont f, int codePage);
Bytes ReadFileBytes(const Context& ctx, int line, const std::string& key, const fs::path& p);
fs::path ProjectPath(const Context& ctx, const std::string& p);
PackedImage ReadBmp(const Context& ctx, int line, const std::string& key, const std::string& file);
// A text file in UTF-8 (a byte-order mark is dropped); CR LF becomes LF, which the rich text boxes count as
// one character, as the mark-up offsets do.
std::string ReadText(const Context& ctx, int line, const std::string& key, const std::string& file);
// "1.2.3.4" -> (MS, LS).
std::optional<std::pair<uint32_t, uint32_t>> ParseVersion(const std::string& s);
int64_t UnixNanoseconds(const struct stat& st);

// ---- Windows paths (project_paths.cpp) ----------------------------------------------------------------------

std::string Backslashes(std::string s);
// CON, PRN, AUX, NUL, COM1-9, LPT1-9 and COM/LPT with a superscript 1-3, with or without an extension.
bool IsReservedName(const std::string& component, int codePage);
// Why a name cannot be a file or folder name on Windows, or empty.
std::string BadName(const std::string& c, int codePage);
// A path below some folder: relative, no drive, no "." or "..", only valid names. Backslash-separated.
std::string RelativePath(const Context& ctx, int line, const std::string& key, const std::string& text,
                         bool allowEmpty);
// A folder on the target machine, path macros allowed ("#Program Files#\Example"); no ".." components.
std::string MacroFolder(const Context& ctx, int line, const std::string& key, const std::string& text);
std::string LowerAscii(std::string s);
// A folder with path macros as it reads on a typical system ("#Program Files#\\X" -> "C:\\Program Files\\X"),
// for length warnings; empty when it starts with a macro that has no typical value (#parent#, #SourceDir#).
std::string TypicalFolder(const std::string& folder);

// ---- Item pieces (project_items.cpp) ------------------------------------------------------------------------

uint32_t OsMask(const Table& t);
// A shortcut's file name (in the code page), with ".lnk" added unless it ends with ".lnk" or ".pif".
std::string LinkFileName(const Context& ctx, int line, const std::string& key, const std::string& name);
// The link name from key k of the table, or the fallback (already in the code page).
std::string LinkName(const Table& t, const std::string& k, const std::string& fallback);
// "#Start Menu#\...", "#Startup#", "#Desktop#\..." or a folder below the Programs menu; several with ';'.
std::string ShortcutFolder(const Context& ctx, int line, const std::string& key, const std::string& text);

struct ItemOptions {
  std::string defaultShortcutFolder;
  std::string stem;  // file name without extension, for default shortcut names
};

// shortcut, desktop_shortcut and launch of a file or external file.
void ParseShortcutsAndLaunch(const Table& t, writer::Item& it, const ItemOptions& o);

struct TargetKind {
  uint32_t folder = item::kFolderInstall;
  std::string macro;  // string 9 for folder 8
};

TargetKind ParseTargetFolder(const Table& t, bool folderItem);
bool KeepsSubFolders(uint32_t folder);

// ---- Pages and texts (project_pages.cpp, project_texts.cpp) --------------------------------------------------

std::optional<uint8_t> PageKind(const std::string& name);
std::vector<uint8_t> ParsePages(const Table& t);

// Overrides of texts by "group.index" (quoted key) or group.index (a dotted key, that is a table per group).
struct TextOverride {
  int group, index, line;
  std::string key, text;  // text in UTF-8
};

std::vector<TextOverride> ParseTextOverrides(const Table& t);
void ApplyOverrides(std::array<std::vector<std::string>, 10>& groups, const std::vector<TextOverride>& overrides,
                    std::map<std::pair<int, int>, std::pair<int, std::string>>& origins);

// ---- The archive-wide tables (project_setup.cpp) -------------------------------------------------------------

struct WizardSpec {
  std::vector<uint8_t> pages;
  int pagesLine = 0;
  bool pagesGiven = false;
  std::optional<std::string> license, information;  // in the code page
  int licenseLine = 0, informationLine = 0;
  std::vector<TextOverride> texts;
  uint32_t wizardOptions = 0;
};

void ParseSetup(Context& ctx, const Table& s, Project& p);
void ParseBackground(const Context& ctx, const Table& b, Project& p);
WizardSpec ParseWizard(const Context& ctx, const std::optional<Table>& w, Project& p);

// ---- A part, section by section -------------------------------------------------------------------------------

// project_part.cpp: the part's own keys, its texts and pages, then the sections below; the targets checked.
PartSpec ParsePart(const Context& ctx, const Table& t, const Project& p, const WizardSpec& wiz, size_t index);
// project_uninstaller.cpp: the uninstaller item, its texts, its shortcut and the Add/Remove entry.
void ParseUninstaller(const Table& t, const std::string& displayUtf8, const std::string& shortcutFolder,
                      const TextNames& names, PartSpec& part);
// project_texts.cpp: the string groups of the part (defaults, wizard texts, the part's overrides).
void ParsePartTexts(const Table& t, const WizardSpec& wiz, const TextNames& names, writer::Part& r);
// project_pages.cpp: the page sequence of the part.
void ParsePartPages(const Table& t, const WizardSpec& wiz, writer::Part& r);
// project_folders.cpp: [[part.folders]] and [[part.external_files]].
void ParseFolders(const Table& t, PartSpec& part);
void ParseExternalFiles(const Table& t, const std::string& shortcutFolder, PartSpec& part);
// project_files.cpp: [[part.files]], globs expanded.
void ParseFiles(const Table& t, const std::string& shortcutFolder, PartSpec& part);
// project_registry.cpp: registry roots and key paths; [[part.registry_keys]].
uint32_t RegistryRootHandle(const Table& t, const std::string& k);
std::string RegistryKeyPath(const Table& t, const std::string& k);
void ParseRegistryKeys(const Table& t, PartSpec& part);

}  // namespace kestrin::builder::project_parse
