/*
 * Turns the texts a project file gives into the ten string groups of one part. ParsePartTexts
 * starts from the defaults, lays the licence, information and completion-page texts over them,
 * then applies the wizard's overrides and after them the part's own, so the last writer of a slot
 * wins. ApplyOverrides records where a replaced text came from, which lets the final pass name the
 * right line and key when a format or code page check fails.
 */
#include "builder/project_parse.h"

namespace kestrin::builder::project_parse {

// Accepts both a quoted "3.8" key and a table 3 with key 8, which is also how TOML reads a bare
// 3.8; both end up as group 3, index 8.
std::vector<TextOverride> ParseTextOverrides(const Table& t) {
  std::vector<TextOverride> out;
  auto number = [&](const std::string& digits, int line, int max) {
    // Five digits at most keep v below 100000, so it cannot overflow before the range check.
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
      // A maximum of -1 refuses even a valid number, so a key with neither a dot nor a table is
      // reported here.
      number(key, line, -1);
    }
  }
  return out;
}

void ApplyOverrides(std::array<std::vector<std::string>, 10>& groups, const std::vector<TextOverride>& overrides,
                    std::map<std::pair<int, int>, std::pair<int, std::string>>& origins) {
  for (const TextOverride& o : overrides) {
    auto& g = groups[static_cast<size_t>(o.group)];
    // An index past the end grows the group and fills the gap with empty strings: 9.2 on the empty
    // group 9 makes three entries.
    if (g.size() <= static_cast<size_t>(o.index)) g.resize(static_cast<size_t>(o.index) + 1);
    g[static_cast<size_t>(o.index)] = o.text;
    origins[{o.group, o.index}] = {o.line, o.key};
  }
}

// Texts: defaults, the agreement and information texts, the completion page's extras, then overrides.
void ParsePartTexts(const Table& t, const WizardSpec& wiz, const TextNames& names, writer::Part& r) {
  const Context& ctx = t.ctx();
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
      // The licence and information texts are taken as already in the code page and skip Ansi;
      // once overridden they have an origin and are converted like the rest.
      bool file = (g == 2 && i == 3 && wiz.license && o == origins.end()) ||
                  (g == 1 && i == 4 && wiz.information && o == origins.end());
      converted.push_back(file ? text : ctx.Ansi(line, key, text));
    }
    r.stringGroups[static_cast<size_t>(g)] = converted;
  }
}

}  // namespace kestrin::builder::project_parse
