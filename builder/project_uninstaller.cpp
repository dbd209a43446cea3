/*
 * Fills the uninstaller side of a PartSpec from the part's table: the program's file name, its
 * texts, an optional shortcut and the add/remove entry. The file name is settled first because the
 * later steps depend on it: without one no item is made, texts only draw a warning, and a shortcut
 * or a requested add/remove entry is an error.
 */
#include "builder/project_parse.h"

#include <algorithm>

namespace kestrin::builder::project_parse {

// The uninstaller: its item, its texts and its shortcut.
void ParseUninstaller(const Table& t, const std::string& displayUtf8, const std::string& shortcutFolder,
                      const TextNames& names, PartSpec& part) {
  const Context& ctx = t.ctx();
  writer::Part& r = part.record;
  // A missing key keeps this default; false clears it, and the empty optional then means no
  // uninstaller.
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
      // The key's position is also the text's index in the record and for the format check:
      // write_protected is 9, a text that may hold one %s.
      size_t i = static_cast<size_t>(pos - keys.begin());
      std::string text = *ut->Str(std::string(k.str()));
      if (auto bad = CheckFormat(text, FormatOfUninstallerText(static_cast<int>(i))))
        ctx.Fail(LineOf(v), ut->Key(std::string(k.str())) + " " + *bad);
      part.uninstallerTexts[i] = text;
    }
    if (!uninstallerName) ctx.Warn(ut->line(), "part.uninstaller_texts without an uninstaller has no effect");
  }
  // Defaults and overrides are converted together here, once; a failure is reported at the part's
  // line rather than the override's.
  for (size_t i = 0; i < part.uninstallerTexts.size(); ++i)
    part.uninstallerTexts[i] =
        ctx.Ansi(t.line(), std::string("part.uninstaller_texts.") + kUninstallerTextKeys[i], part.uninstallerTexts[i]);
  if (uninstallerName) {
    writer::Item u;
    u.inputStatus = item::kUninstallerItem;
    u.itemFlags = item::kOsMask;
    u.strings[0] = *uninstallerName;
    // Without this key, strings 1 (folder) and 2 (link name) stay as Item creates them.
    if (const toml::node* s = t.Find("uninstaller_shortcut")) {
      std::string fallback = "Uninstall " + displayUtf8;
      if (s->is_string()) {
        u.strings[2] = LinkName(t, "uninstaller_shortcut", fallback);
        u.strings[1] = shortcutFolder;
      } else if (s->is_table()) {
        Table st = *t.Sub("uninstaller_shortcut");
        st.Allow({"name", "folder"});
        // The name may be left out of the table, so the UTF-8 fallback goes through Ansi before
        // LinkName gets it.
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
    // Once the key is given its value decides, so the default is switched off for true as well as
    // false.
    part.addRemoveDefault = false;
    if (*arp) {
      if (!uninstallerName)
        ctx.Fail(t.LineOfKey("add_remove_entry"), "part.add_remove_entry needs an uninstaller (part.uninstaller)");
      r.partFlags |= part::kAddRemoveEntry;
    }
  }
}

}  // namespace kestrin::builder::project_parse
