/*
 * Reads the two kinds of item that carry no payload from the sources: folders to be made, and
 * files that lie next to the setup program. Both build a writer::Item per table and append it to
 * the part; external files also pass through the shortcut and launch parsing that packed files
 * use.
 */
#include "builder/project_parse.h"

namespace kestrin::builder::project_parse {

void ParseFolders(const Table& t, PartSpec& part) {
  const Context& ctx = t.ctx();
  for (const Table& ft : t.Tables("folders")) {
    ft.Allow({"path", "target_folder"});
    std::optional<std::string> path = ft.Ansi("path");
    if (!path) ctx.Fail(ft.line(), ft.Key("path") + " is missing");
    writer::Item it;
    // No os key is allowed here, so the item applies to the full system mask.
    it.itemFlags = item::kFolderItem | item::kOsMask;
    // The true argument refuses macro folders, so the kind alone is enough and no macro text is
    // lost.
    it.targetFolder = ParseTargetFolder(ft, true).folder;
    // The stored path ends with a backslash: 'data\logs' becomes 'data\logs\'.
    it.strings[0] = RelativePath(ctx, ft.LineOfKey("path"), ft.Key("path"), *path, false) + "\\";
    part.folders.push_back(it);
  }
}

void ParseExternalFiles(const Table& t, const std::string& shortcutFolder, PartSpec& part) {
  const Context& ctx = t.ctx();
  ItemOptions options{shortcutFolder, ""};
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
    // Judged by the result, not the keys: desktop_shortcut = false leaves strings[5] empty and
    // still brings the warning.
    if (it.strings[2].empty() && it.strings[5].empty() && !(it.itemFlags & item::kLaunchPhase))
      ctx.Warn(xt.line(), "part.external_files '" + *name + "' has no shortcut and no launch, so it does nothing");
    part.externalFiles.push_back(it);
  }
}

}  // namespace kestrin::builder::project_parse
