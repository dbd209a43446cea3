/*
 * Turns each files table into one FileEntry per matched file and appends them to the part in the
 * glob's order. The options of a table are worked out once, since they hold for all its matches; a
 * stat pass then fills one result per match, and a last loop builds the items from those results.
 * The part's default folder has to be set before the call, because path lengths are estimated from
 * it. Errors stop the load through ctx.Fail, while doubtful but usable settings go to ctx.Warn.
 */
#include "builder/project_parse.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrin::builder::project_parse {

// shortcutFolder serves shortcuts that name no folder of their own. Entries are only appended, so
// several files tables add up, and a file matched by two of them is entered twice.
void ParseFiles(const Table& t, const std::string& shortcutFolder, PartSpec& part) {
  const Context& ctx = t.ctx();
  ItemOptions options{shortcutFolder, ""};
  for (const Table& ft : t.Tables("files")) {
    ft.Allow({"source", "target", "target_folder", "shortcut", "desktop_shortcut", "launch", "self_register", "shared",
              "read_only", "keep_existing", "check_existing", "version_check", "language_check", "os", "file_times",
              "compression", "screen_saver", "follow_links"});
    std::optional<std::string> source = ft.Str("source");
    if (!source) ctx.Fail(ft.line(), ft.Key("source") + " is missing: a file or glob");
    if (source->empty()) ctx.Fail(ft.LineOfKey("source"), ft.Key("source") + " must not be empty: a file or glob");
    int sourceLine = ft.LineOfKey("source");
    std::string what = "part.files.source '" + *source + "'";
    std::vector<GlobMatch> matches;
    try {
      std::string pattern = *source;
      std::replace(pattern.begin(), pattern.end(), '\\', '/');
      std::vector<std::string> skipped;
      matches = ExpandGlob(ctx.dir.string(), pattern, ft.Bool("follow_links", false), &skipped);
      // Links left out are only warned about, but if they leave no match at all, the check after
      // the try block fails.
      for (const std::string& why : skipped) ctx.Warn(sourceLine, what + ": " + why);
    } catch (const std::runtime_error& e) {
      ctx.Fail(sourceLine, what + ": " + e.what());
    }
    if (matches.empty()) ctx.Fail(sourceLine, what + " matches no file");
    TargetKind kind = ParseTargetFolder(ft, false);
    std::string sub = RelativePath(ctx, ft.LineOfKey("target"), ft.Key("target"), ft.Ansi("target").value_or(""), true);
    // A sub-folder survives in the kinds KeepsSubFolders accepts and in a macro folder, where it
    // moves into strings[9] further down. With fonts, a target of 'extra' is refused here.
    if (!KeepsSubFolders(kind.folder) && !sub.empty() && kind.folder != item::kFolderMacro)
      ctx.Fail(ft.LineOfKey("target"), ft.Key("target") +
                                           ": files in this target_folder are installed by their base "
                                           "name, so a sub-folder would be lost");
    // What counts is the number of matches, not the wildcards: '*.exe' may have a shortcut while
    // it finds one file, and becomes an error once a second one appears.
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
    // Choice gives the position in the list. A library (0) needs only the common flag; regedit (1)
    // and typelib (2) add a bit in the second flag word to tell them apart.
    if (std::optional<size_t> reg = ft.Choice("self_register", {"library", "regedit", "typelib"})) {
      flags |= item::kSelfRegister;
      if (*reg == 1) flags2 |= item::kRegisterByRegedit;
      if (*reg == 2) flags2 |= item::kRegisterTypeLib;
    }
    std::optional<std::pair<uint32_t, uint32_t>> version;
    bool versionFromFile = false, languageFromFile = false;
    std::optional<uint16_t> language;
    // Three cases: false sets nothing, true sets the flag and leaves the number to be read from
    // the file, a string sets the flag and supplies the number itself. A supplied number is
    // refused for several files, as one version would be stamped on all of them.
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
    // Works like version_check, except that a given id may cover a whole glob: many files can
    // share 0x0409.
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

    // The files' sizes and times, read side by side for a glob of many files.
    std::vector<struct stat> stats(matches.size());
    // One char per file, not vector<bool>: that packs neighbours into one word, so threads writing
    // different elements would race.
    std::vector<char> statFailed(matches.size(), 0);
    {
      std::atomic<size_t> next{0};
      auto work = [&] {
        // The atomic counter hands out each index once, so no two threads write the same element.
        // Failures are only noted here and reported in the loop below, which makes the first one
        // reported independent of thread timing.
        for (size_t i; (i = next++) < matches.size();) statFailed[i] = ::stat(matches[i].path.c_str(), &stats[i]) != 0;
      };
      // One thread per 256 files, capped by the processor count. The calling thread is one of
      // them, so the loop starts at 1: 600 files on 8 processors give 2, which is one extra
      // thread, and fewer than 512 files give none. A processor count of 0 (unknown) also leaves
      // the work to the caller.
      const size_t helpers = std::min<size_t>(std::thread::hardware_concurrency(), matches.size() / 256);
      std::vector<std::thread> threads;
      for (size_t i = 1; i < helpers; ++i) threads.emplace_back(work);
      work();
      // Joining comes before any result is read, and before next and stats can go out of scope.
      for (std::thread& helper : threads) helper.join();
    }
    for (size_t index = 0; index < matches.size(); ++index) {
      const GlobMatch& m = matches[index];
      FileEntry e;
      e.source = m.path;
      e.origin = {sourceLine, "'" + m.path + "'"};
      const struct stat& st = stats[index];
      if (statFailed[index]) ctx.Fail(sourceLine, what + ": '" + m.path + "' cannot be read");
      e.size = static_cast<uint64_t>(st.st_size);
      e.mtimeNs = UnixNanoseconds(st);
      // 4294967295 bytes is the largest size accepted, the most that 32 bits can hold.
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
        // The sub-folder goes into the folder text: macro '#CommonFiles#\Example' and target
        // 'sub\a.dll' give '#CommonFiles#\Example\sub'. Without a backslash the macro folder is
        // used as it is.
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
      if (kind.folder == item::kFolderInstall || kind.folder == item::kFolderMacro) {
        // Only an estimate, hence a warning: the real folder is known at install time. A typical
        // folder of 200 characters and a name of 70 give 200 + 1 + 70 = 271. For a macro folder
        // just the base name is added, since strings[9] already holds the sub-folder. An empty
        // typical folder skips the test.
        std::string folder = kind.folder == item::kFolderMacro ? it.strings[9] : part.record.defaultFolder.value_or("");
        std::string typical = TypicalFolder(folder);
        std::string name = kind.folder == item::kFolderMacro ? target.substr(target.rfind('\\') + 1) : target;
        size_t length = typical.size() + 1 + name.size();
        if (!typical.empty() && length > kMaxPathText)
          ctx.Warn(sourceLine, what + ": '" + target + "' will be about " + std::to_string(length) +
                                   " characters long in '" + typical + "', past the " + std::to_string(kMaxPathText) +
                                   " that Windows programs can open");
      }
      // The modification time stands for all three times.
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
      // The stem is the default shortcut name, so it must be set before the call below. 'app.exe'
      // gives 'app'; '.profile' stays whole, as cutting at its leading dot would leave nothing,
      // and so does 'readme', where rfind finds no dot and substr takes everything.
      options.stem = base.substr(0, base.rfind('.') == 0 ? base.size() : base.rfind('.'));
      ParseShortcutsAndLaunch(ft, it, options);
      part.files.push_back(std::move(e));
    }
  }
}

}  // namespace kestrin::builder::project_parse
