/*
 * Translates the keys that several item tables share (os, target_folder, shortcut,
 * desktop_shortcut, launch) into the flag words and numbered strings of a writer::Item.
 * ParseShortcutsAndLaunch does most of it and sends link names, link folders and icon paths
 * through the small helpers above it. Values are combined into the flags with OR, so a caller
 * passes a fresh item that holds only its own flags.
 */
#include "builder/project_parse.h"

#include <cstring>

namespace kestrin::builder::project_parse {

// No os key means all systems, but an empty list is an error, since the item would never apply.
// Names may overlap: 'nt' with 'xp' gives the same mask as 'nt' alone.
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

// The position in the list is the stored value: normal 0, minimized 1, maximized 2. It fits in two
// bits, which the shift for the desktop link relies on.
static uint32_t ShowCommand(const Table& t) {
  std::optional<size_t> c = t.Choice("show", {"normal", "minimized", "maximized"});
  return c ? static_cast<uint32_t>(*c) : 0;
}

// A shortcut's file name (in the code page), with ".lnk" added unless it ends with ".lnk" or ".pif".
std::string LinkFileName(const Context& ctx, int line, const std::string& key, const std::string& name) {
  std::string bad = BadName(name, ctx.codePage);
  if (!bad.empty()) ctx.Fail(line, key + ": " + bad + " cannot name a shortcut");
  std::string lower = LowerAscii(name);
  // The name must be longer than the extension, so a bare '.lnk' is not taken as having one. The
  // result ends in a four-character extension in either case, and ParseShortcutsAndLaunch cuts off
  // exactly four.
  bool hasExtension = lower.size() > 4 && (lower.compare(lower.size() - 4, 4, ".lnk") == 0 ||
                                           lower.compare(lower.size() - 4, 4, ".pif") == 0);
  std::string full = hasExtension ? name : name + ".lnk";
  if (full.size() > kMaxPathText) ctx.Fail(line, key + " is too long");
  return full;
}

// The link name from key k of the table, or the fallback (already in the code page).
std::string LinkName(const Table& t, const std::string& k, const std::string& fallback) {
  // The fallback passes the same checks as a given name, so a file stem that cannot name a
  // shortcut is an error too.
  return LinkFileName(t.ctx(), t.LineOfKey(k), t.Key(k), t.Ansi(k).value_or(fallback));
}

// "#Start Menu#\...", "#Startup#", "#Desktop#\..." or a folder below the Programs menu; several with ';'.
std::string ShortcutFolder(const Context& ctx, int line, const std::string& key, const std::string& text) {
  std::string s = Backslashes(text);
  std::string out;
  size_t start = 0;
  // Runs at least once, so an empty text gives one empty piece. '#Desktop#\Tools;Games' splits
  // into a prefix with rest 'Tools' and a plain 'Games', and comes out unchanged.
  while (true) {
    size_t end = s.find(';', start);
    std::string one = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string lower = LowerAscii(one), prefix, rest = one;
    for (const char* p : {"#start menu#", "#desktop#"})
      if (lower.compare(0, std::strlen(p), p) == 0) {
        // The prefix is cut from the original text, so the match ignores case but the spelling is
        // kept. It is taken off before the path check, which sees only the folder below it.
        prefix = one.substr(0, std::strlen(p));
        rest = one.substr(std::strlen(p));
        if (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
      }
    // Compared as a whole, unlike the two above: this one takes no sub-folder.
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
static std::string IconPath(const Table& t) {
  std::optional<std::string> icon = t.Ansi("icon");
  return icon ? RelativePath(t.ctx(), t.LineOfKey("icon"), t.Key("icon"), *icon, false) : "";
}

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
      // Without a name of its own the desktop link takes the shortcut's, less its extension:
      // 'Editor.lnk' gives 'Editor', and LinkFileName adds '.lnk' again. With false the slot stays
      // empty.
      std::string name = it.strings[2].empty() ? o.stem : it.strings[2].substr(0, it.strings[2].size() - 4);
      if (d->as_boolean()->get()) it.strings[5] = LinkFileName(t.ctx(), LineOf(*d), t.Key("desktop_shortcut"), name);
    } else if (d->is_table()) {
      Table s = *t.Sub("desktop_shortcut");
      s.Allow({"name", "arguments", "icon", "show"});
      std::string fallback = it.strings[2].empty() ? o.stem : it.strings[2].substr(0, it.strings[2].size() - 4);
      it.strings[5] = LinkName(s, "name", fallback);
      it.strings[6] = s.Ansi("arguments").value_or("");
      it.strings[7] = IconPath(s);
      // The desktop link's show value sits in the two bits above the shortcut's: minimized there
      // (1) and maximized here (2 << 2 = 8) give 9.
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
      // Choice counts from 0 and phases from 1, so 'after_wizard' (2) becomes 3. The order of the
      // names must follow the phase numbers.
      phase = static_cast<int64_t>(*l->Choice("phase", {"after_install", "completion", "after_wizard", "at_exit"})) + 1;
    } else {
      l->WrongType("phase", *p, "an integer 1 to 4 or a phase name");
    }
    // The phase is kept from bit 24 up: phase 3 adds 0x03000000. As it is never 0 here, zero phase
    // bits mean no launch.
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

// Fixed names are tried first and must match exactly, case included. Without the key the
// TargetKind keeps its initial values; macro is filled only for kFolderMacro.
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
  // Any '#', '\' or '/' marks the text as a macro folder and leaves the checking to MacroFolder. A
  // misspelt name such as 'sytem' has none of them and gets the list of known names.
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

// A macro folder gives false although its sub-folders are kept, by way of strings[9]; callers have
// to test for kFolderMacro as well.
bool KeepsSubFolders(uint32_t folder) {
  return folder == item::kFolderInstall || folder == item::kFolderDocuments || folder == item::kFolderAppData;
}

}  // namespace kestrin::builder::project_parse
