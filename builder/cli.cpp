// The kestrin command line: its commands, options and help, and the exit codes of usage errors.
#include "builder/cli.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "archive/layout.h"
#include "builder/build.h"
#include "builder/extract.h"
#include "builder/info.h"
#include "builder/list.h"
#include "builder/verify.h"

namespace kestrin::builder {

namespace {

// Describes the five commands to the CLI11 parser, runs the parse, and hands the values to the Run
// function of the command that was named. The options write straight into local variables, so
// nothing is dispatched until the whole line has been accepted. A parse that stops early ends
// either in help or version text or in UsageError, which words the message by how far the parse
// got. For build, the parsed strings are first split and checked, then moved into BuildOptions.
// This list is typed by hand for the messages, so a new command has to be added here as well as to
// the parser.
const char* const kCommands = "build, info, list, verify, extract";

// A usage error is one line on err and exit status 1, like every other fault; an unknown command names the
// commands there are.
int UsageError(const CLI::App& app, const CLI::ParseError& e, const char* firstWord, std::ostream& err) {
  // No subcommand was recognised before the error, so the message cannot point to one command's
  // help and lists them all.
  if (app.get_subcommands().empty()) {
    // The word is tested before the kind of error: `kestrin inof x.exe` is told that 'inof' is
    // unknown, not that a command is missing. A bare `kestrin` has a null firstWord and falls
    // through to the RequiredError branch.
    if (firstWord && firstWord[0] != '-')
      err << "kestrin: unknown command '" << firstWord << "'; the commands are " << kCommands
          << " (kestrin COMMAND --help)\n";
    else if (dynamic_cast<const CLI::RequiredError*>(&e))
      err << "kestrin: a command is needed: " << kCommands << " (kestrin COMMAND --help)\n";
    else
      err << "kestrin: " << e.what() << "; the commands are " << kCommands << " (kestrin COMMAND --help)\n";
    // CLI11 gives each kind of error its own exit code; these are dropped here so that callers see
    // one failure status.
    return 1;
  }
  // The command was recognised and the fault lies in its arguments: `kestrin info` without a file
  // gives "kestrin info: FILE is required (kestrin info --help)".
  std::string command = app.get_subcommands().front()->get_name();
  err << "kestrin " << command << ": " << e.what() << " (kestrin " << command << " --help)\n";
  return 1;
}

}  // namespace

// The parser keeps references to the variables bound below, so they are declared at function level
// and have to stay alive until parse returns. An option that is not given leaves its variable at
// the value set here.
int RunCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"kestrin: builds Windows setup programs and inspects setup files"};
  // Exactly one command: none at all is a parse error, and after a good parse one of the parsed()
  // tests at the end holds.
  app.require_subcommand(1);
  // The options as documented, on Windows too, where CLI11 would also take "/json"; an argument
  // starting with '/' is a path there as well.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "kestrin 0.1");

  std::string infoFile;
  bool infoJson = false;
  CLI::App* info = app.add_subcommand("info", "Show the archive inside a setup file: records, parts, items");
  info->add_option("FILE", infoFile, "setup file (setup.exe with its archive behind the program image)")->required();
  info->add_flag("--json", infoJson, "print the same report as one JSON object");
  // Help prints this text after the options. It is plain text that nothing checks against the
  // code, so a change to the exit status or the fault format of RunInfo has to be carried over by
  // hand.
  info->footer(
      "Finds the archive marker, walks the record stream up to the payload-area record (offset, tag, flags,\n"
      "stored and unpacked size, compression method, whether each record decompresses), checks that the file\n"
      "holds the whole payload area, then loads the archive with the setup program's own reader and shows the\n"
      "settings, the preview record and screen variants, and every part: flags, texts, remembered folder, page\n"
      "sequence, string groups, registry list and items with their decoded flags.\n"
      "\n"
      "Exit status: 0 for a whole, readable setup file; 1 when the file cannot be opened, has no archive\n"
      "marker, ends inside the record stream, holds a record that does not decompress or an invalid part or\n"
      "item list, or holds less of its payload area than it declares. The fault is named on stderr as\n"
      "'kestrin info: FILE: what is wrong'; what could be read before it is still shown.");

  std::string listFile;
  bool listJson = false;
  CLI::App* list = app.add_subcommand("list", "List the parts of a setup file and the items each one installs");
  list->add_option("FILE", listFile, "setup file")->required();
  list->add_flag("--json", listJson, "print the listing as one JSON object");
  list->footer(
      "Loads the setup file with the setup program's own reader and shows every part (index, name, default\n"
      "folder on a standard machine) and its items: target name, target folder (install, windows, system,\n"
      "fonts, desktop, macro, documents, appdata), size, stored size, compression method and flags; then the\n"
      "totals. Nothing is decompressed; 'kestrin verify' does that.\n"
      "\n"
      "Exit status: 0 when the file loads; 1 when it cannot be opened or read as a setup file, or holds less of\n"
      "its payload area than it declares (named on stderr as 'kestrin list: FILE: what is wrong').");

  std::string verifyFile;
  bool verifyJson = false;
  CLI::App* verify =
      app.add_subcommand("verify", "Decompress every payload of a setup file and its volume files and check them");
  verify->add_option("FILE", verifyFile, "setup file; its volume files (FILE.D01, ...) are read from beside it")
      ->required();
  verify->add_flag("--json", verifyJson, "print every item's check as one JSON object");
  verify->footer(
      "Decompresses every payload with the setup program's own extraction code, following it across the\n"
      "volume files, into a discarding output, and compares the size and checksum with the item's. Each fault\n"
      "is reported with the part, item and target name, expected and actual size and checksum, the extraction\n"
      "result (1 invalid data, 2 out of memory, 3 unreadable source, 4 write failure) and decompressDetail; a\n"
      "volume file that is missing or holds fewer bytes than it declares is a fault as well.\n"
      "\n"
      "Exit status: 0 when every payload is good; 1 when the file cannot be loaded or any fault was found\n"
      "(each named on stderr as 'kestrin verify: FILE: what is wrong').");

  std::string extractFile, extractDir;
  // -1 stands for "not given". The range check below accepts no negative number, so a user cannot
  // produce it.
  int extractPart = -1;
  bool extractJson = false;
  CLI::App* extract =
      app.add_subcommand("extract", "Write the files of one part below a folder, as the part would install them");
  extract->add_option("FILE", extractFile, "setup file")->required();
  extract->add_option("-o,--output", extractDir, "folder to write into (created when missing)")->required();
  // Both ends of the range are included, hence kMaxParts - 1 as the highest index.
  extract->add_option("--part", extractPart, "part index as 'kestrin list' shows it (default: the start part)")
      ->check(CLI::Range(0, kMaxParts - 1));
  extract->add_flag("--json", extractJson, "print what was written and refused as one JSON object");
  extract->footer(
      "Install-folder items go to DIR/<target name>, sub-folders kept; the others to DIR/windows, DIR/system,\n"
      "DIR/fonts, DIR/desktop, DIR/documents, DIR/appdata, or DIR/macro/<folder> for a folder given with path\n"
      "macros. Folder items become folders; items that lie beside the setup program are skipped. File times\n"
      "stored in the archive are applied. Nothing is written outside DIR: a target name with a '..' component,\n"
      "an absolute path, a drive letter or another ':' is refused, and no symbolic link below DIR is followed.\n"
      "Each file is written whole or not at all (a payload that fails its size or checksum leaves nothing).\n"
      "\n"
      "Exit status: 0 when every item was written; 1 when the file cannot be loaded, the part does not exist, or\n"
      "any item was refused or failed (each named on stderr as 'kestrin extract: FILE: ...').");

  // Most build options are bound directly to fields of this struct, which keep their own initial
  // values when the option is absent. Only the defines and the two stub paths go through locals,
  // since they need a step after the parse.
  BuildOptions build;
  std::vector<std::string> defines;
  std::string setupStub, uninstallerStub;
  CLI::App* buildCmd = app.add_subcommand("build", "Build a setup file (and its volume files) from a project file");
  buildCmd->add_option("PROJECT", build.project, "project file (TOML); its paths are relative to its folder")
      ->required();
  buildCmd->add_option("-o,--output", build.output, "setup file to write (default: setup.output of the project)");
  // An explicit 0 is refused, so the default of one thread per core is had only by leaving -j out.
  buildCmd->add_option("-j,--jobs", build.threads, "compression threads (default: one per core)")
      ->check(CLI::Range(1u, 1024u));
  // A vector option would go on taking the plain words after it. With extra arguments off, each -D
  // takes one value and leaves the next word for PROJECT; repeats append, so `-D A=1 -D B=2` gives
  // two entries.
  buildCmd->add_option("-D,--define", defines, "a variable for ${NAME} in the project's strings (repeatable)")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
  buildCmd->add_flag("-q,--quiet", build.quiet, "no progress line and no summary; warnings and errors only");
  buildCmd->add_option("--stub", setupStub, "setup program stub (default: the installed setup.exe)");
  buildCmd->add_option("--uninstaller-stub", uninstallerStub, "uninstaller stub (default: the installed uninst.exe)");
  buildCmd
      ->add_option("--sign", build.sign,
                   "signing command, run through /bin/sh -c with {file} replaced by the quoted path")
      ->type_name("COMMAND");
  buildCmd->footer(
      "Reads the project file, expands its globs, compresses every file on all cores (zlib, bzip2, or the\n"
      "smaller of both per file; identical files are stored once), lays out the wizard with the default theme\n"
      "and English texts wherever the project gives none, and writes the setup file through a temporary file\n"
      "that is renamed at the end. With setup.volume_size the payload continues in volume files beside it\n"
      "(setup.D01, setup.D02, ...). The output does not depend on -j.\n"
      "\n"
      "Exit status: 0 when the setup file was written; 1 when the project or a file it names is wrong, named on\n"
      "stderr as 'PROJECT:LINE: what is wrong'. A failed build leaves no setup file and no volume file behind.\n"
      "The project-file keys are described in docs/project-file.md.\n"
      "\n"
      "--sign \"COMMAND {file}\" runs the command on a copy of the uninstaller stub before it is embedded and on\n"
      "the finished setup file before it is renamed into place; the command must sign the file in place. A\n"
      "command that exits with a status other than 0 fails the build. Volume files are not signed.");

  // CLI11 reports help and version requests by throwing, and those exceptions derive from
  // ParseError too. Their handlers have to come first, or `--help` would be printed as a usage
  // error with status 1.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Prints the help of the command if one was parsed, otherwise that of the whole program, and
    // returns 0.
    return app.exit(e, out, err);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e, out, err);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e, out, err);
  } catch (const CLI::ParseError& e) {
    // argv[0] is the program's name, so the word the user typed first is argv[1]; with no
    // arguments there is none to name.
    return UsageError(app, e, argc > 1 ? argv[1] : nullptr, err);
  }
  if (info->parsed()) return RunInfo(infoFile, infoJson, out, err);
  if (list->parsed()) return RunList(listFile, listJson, out, err);
  if (verify->parsed()) return RunVerify(verifyFile, verifyJson, out, err);
  // The -1 becomes an empty optional, which leaves the choice of the start part to RunExtract;
  // `--part 0` still arrives as a real index 0.
  if (extract->parsed())
    return RunExtract(extractFile, extractDir, extractPart >= 0 ? std::optional<int>(extractPart) : std::nullopt,
                      extractJson, out, err);
  if (buildCmd->parsed()) {
    for (const std::string& d : defines) {
      // The first '=' splits, so a value may hold more of them: `A=b=c` gives the name "A" and the
      // value "b=c", and `A=` gives an empty value.
      size_t eq = d.find('=');
      // The parser takes any string for -D, so the form is checked here, before the build starts,
      // and reported like the other faults with status 1.
      if (eq == std::string::npos) {
        err << "kestrin build: --define " << d << ": expected NAME=VALUE\n";
        return 1;
      }
      // Order and duplicates are kept as typed; nothing here decides between two values for one
      // name.
      build.defines.emplace_back(d.substr(0, eq), d.substr(eq + 1));
    }
    if (!setupStub.empty()) build.setupStub = setupStub;
    // Presence is asked of the parser rather than read from the string, so an empty path given on
    // purpose is passed on, whereas an empty --stub counts as not given.
    if (buildCmd->count("--uninstaller-stub")) build.uninstallerStub = uninstallerStub;
    // The progress line is meant for a terminal and stays out of redirected output. isatty asks
    // about the process's own stderr, not about the `err` stream passed in, so a test that
    // captures `err` can still have it switched on.
    build.progress = !build.quiet && isatty(STDERR_FILENO);
    // Tests and benchmarks lower the size from which files are streamed, to exercise that path on small files.
    if (const char* v = std::getenv("KESTRIN_STREAM_THRESHOLD"); v && *v)
      build.streamThreshold = std::strtoull(v, nullptr, 10);
    return RunBuild(build, out, err);
  }
  // Not reached after a good parse, since one command is required; a command added above without
  // its dispatch line would end here with a failure status and no message.
  return 1;
}

}  // namespace kestrin::builder
