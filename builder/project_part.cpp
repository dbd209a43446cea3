/*
 * Builds a PartSpec from one part table of the project file, then checks that its targets can
 * coexist on disk. The display name is settled early because the shortcut folder, the text names
 * and the uninstaller entry derive from it, and the shortcut folder in turn goes to the
 * uninstaller, the files and the external files. The section parsers all add to the same PartSpec
 * or to its record. The target check runs last, when the uninstaller, the folders and the expanded
 * files are in place. Errors leave by exception, so a half-filled part is not returned.
 */
#include "builder/project_parse.h"

namespace kestrin::builder::project_parse {

// Every target of the part is one file or one folder: two files of one name, or a file where another entry
// needs a folder (a file "docs" beside "docs\x.txt", a folder named like the uninstaller), would stop the
// install half-way. Names compare without regard to ASCII case, as Windows compares them.
static void CheckTargets(const Context& ctx, const PartSpec& part) {
  // One claim on a place: what and target go into the error text, and line is where the error is
  // reported.
  struct Entry {
    std::string what, target;
    int line;
  };
  // A key is the target folder's number, '|' and the path in lower-case ASCII, so equal names
  // below different target folders do not collide. emplace keeps the first claim, so a message
  // names the earliest entry.
  std::map<std::string, Entry> files, folders;  // place -> the entry that puts a file, or needs a folder, there
  auto full = [](const writer::Item& it) {
    // Trailing backslashes go first, so that the last component found below is a name and not an
    // empty string.
    std::string name = it.strings[0];
    while (!name.empty() && name.back() == '\\') name.pop_back();
    // All macro folders share one folder number, so the macro text must be part of the path to
    // keep them apart. Without a backslash rfind gives npos, and npos + 1 wraps to 0: the whole
    // name is taken.
    if (it.targetFolder == item::kFolderMacro) return it.strings[9] + "\\" + name.substr(name.rfind('\\') + 1);
    // Such a target folder drops the sub-folders, so "docs\x.txt" is compared as "x.txt".
    if (!KeepsSubFolders(it.targetFolder)) return name.substr(name.rfind('\\') + 1);
    return name;
  };
  // b needs the place as a file or a folder; a, met earlier, made it the other.
  auto clash = [&](const Entry& a, const Entry& b, bool bNeedsFile, const std::string& place) {
    // When b needs a file, a may hold the place just as a parent of its own target, so that target
    // is named as well.
    ctx.Fail(b.line, b.what + " needs '" + place + "' as " + (bNeedsFile ? "a file" : "a folder") + " (for '" +
                         b.target + "'), but " + a.what + " makes it " + (bNeedsFile ? "a folder" : "a file") +
                         (bNeedsFile ? " (for '" + a.target + "')" : ""));
  };
  // Checks an entry against the earlier ones before recording it; the error therefore falls on the
  // later of the two.
  auto add = [&](const writer::Item& it, bool isFile, const Entry& e) {
    std::string path = full(it), kind = std::to_string(it.targetFolder) + "|";
    // Each parent on the way must be a folder: "docs\img\a.png" claims "docs" and "docs\img"
    // before the full path is looked at.
    for (size_t cut = path.find('\\'); cut != std::string::npos; cut = path.find('\\', cut + 1)) {
      std::string place = kind + LowerAscii(path.substr(0, cut));
      if (auto f = files.find(place); f != files.end()) clash(f->second, e, false, path.substr(0, cut));
      folders.emplace(place, e);
    }
    std::string place = kind + LowerAscii(path);
    // Two entries may need the same folder, so here a clash comes from a file alone.
    if (!isFile) {
      if (auto f = files.find(place); f != files.end()) clash(f->second, e, false, path);
      folders.emplace(place, e);
      return;
    }
    if (auto f = files.find(place); f != files.end())
      ctx.Fail(e.line, e.what + " and " + f->second.what + " would both be installed as '" + it.strings[0] + "'");
    if (auto f = folders.find(place); f != folders.end()) clash(f->second, e, true, path);
    files.emplace(place, e);
  };
  // The uninstaller and the folders carry the part's line, the files their own. With the files
  // last, a clash that involves a file is reported at that file's line.
  if (part.uninstallerItem)
    add(*part.uninstallerItem, true, {"the uninstaller", full(*part.uninstallerItem), part.origin.line});
  for (const writer::Item& folder : part.folders)
    add(folder, false, {"the folder '" + full(folder) + "'", full(folder), part.origin.line});
  for (const FileEntry& f : part.files) add(f.item, true, {"'" + f.source + "'", full(f.item), f.origin.line});
}

// ParseSetup must have run before: the product name, the publisher and the code page are taken as
// settled. The index counts from 0 and serves the warning text.
PartSpec ParsePart(const Context& ctx, const Table& t, const Project& p, const WizardSpec& wiz, size_t index) {
  // Checked before any value is read, so a misspelt key stops the build instead of quietly leaving
  // a default in force.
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
  // Kept in UTF-8 beside the converted r.displayName, because the shortcut folder and the text
  // names start from the UTF-8 form.
  std::string displayUtf8 = t.Str("display_name", p.name);
  if (displayUtf8.empty()) ctx.Fail(t.LineOfKey("display_name"), "part.display_name must not be empty");
  if (displayUtf8.find_first_not_of(' ') == std::string::npos)
    ctx.Fail(t.LineOfKey("display_name"), "part.display_name must not be blank");
  // The fallback is converted even when display_name is given, as value_or evaluates its argument
  // first. ParseSetup has already put the same name through the conversion.
  r.displayName = t.Ansi("display_name").value_or(ctx.Ansi(0, "setup.name", p.name));
  r.partName = t.Ansi("name").value_or("Default");
  // Publisher "Acme" and name "Editor" give "#Program Files#\Acme\Editor"; without a publisher
  // that level is left out.
  std::string defaultFolder =
      p.publisher.empty() ? "#Program Files#\\" + p.name : "#Program Files#\\" + p.publisher + "\\" + p.name;
  std::string folderText = t.Str("folder", defaultFolder);
  // Matched as the whole text in any ASCII case and stored in one spelling; "#parent#\x" goes
  // through MacroFolder instead.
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
    // The index itself is stored, not a registry handle, so the order of the names above is part
    // of the format. The default 2 is HKLM.
    r.folderRegRoot = static_cast<uint32_t>(root.value_or(2));
    r.folderRegKey = RegistryKeyPath(*rf, "key");
    std::optional<std::string> value = rf->Ansi("value");
    // A missing value name fails, an empty one is accepted.
    if (!value) ctx.Fail(rf->line(), rf->Key("value") + " is missing: the value name that holds the folder");
    r.folderRegValue = *value;
    r.partFlags |= part::kSaveFolderToRegistry;
  }
  if (std::optional<Table> ri = t.Sub("remember_folder_ini")) {
    ri->Allow({"file", "section", "key"});
    // All three keys must be present and not empty, which is what lets the lines below dereference
    // the results without a test.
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
  // Has to come before the name check below, which depends on whether the part has an uninstaller
  // item and an Add/Remove entry.
  ParseUninstaller(t, displayUtf8, shortcutFolder, names, part);
  // The display name of an Add/Remove Programs entry is one registry key name below Uninstall\.
  if ((part.uninstallerItem && part.addRemoveDefault) || (r.partFlags & part::kAddRemoveEntry)) {
    // The name may be inherited from setup, so the error is pointed at the key and line that
    // really supplied it.
    const bool own = t.Has("display_name");
    const int line = own ? t.LineOfKey("display_name") : p.nameLine;
    const std::string key = own ? "part.display_name" : "setup.name";
    if (r.displayName->find('\\') != std::string::npos)
      ctx.Fail(line, key + " '" + displayUtf8 +
                         "' holds a backslash: the Add/Remove Programs key Uninstall\\NAME would become a path of "
                         "two keys (give a display_name without one, or add_remove_entry = false)");
    if (r.displayName->size() > 255)
      ctx.Fail(line, key +
                         " is longer than 255 characters, the longest name of a registry key (the Add/Remove "
                         "Programs entry's key)");
  }
  ParsePartTexts(t, wiz, names, r);
  ParsePartPages(t, wiz, r);
  ParseFolders(t, part);
  ParseFiles(t, shortcutFolder, part);
  ParseExternalFiles(t, shortcutFolder, part);
  ParseRegistryKeys(t, part);
  // Registry keys and the uninstaller do not count as content here, and an empty part is still
  // built.
  if (part.files.empty() && part.folders.empty() && part.externalFiles.empty())
    ctx.Warn(t.line(), "part " + std::to_string(index + 1) + " installs nothing");
  CheckTargets(ctx, part);
  return part;
}

}  // namespace kestrin::builder::project_parse
