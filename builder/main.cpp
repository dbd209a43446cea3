// kestrin: builds setup files and looks inside them.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "builder/build.h"
#include "builder/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"kestrin: builds Windows setup programs and inspects setup files"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "kestrin 0.1");

  std::string infoFile;
  bool infoJson = false;
  CLI::App* info = app.add_subcommand("info", "Show the archive inside a setup file: records, parts, items");
  info->add_option("FILE", infoFile, "setup file (setup.exe with its archive behind the program image)")->required();
  info->add_flag("--json", infoJson, "print the same report as one JSON object");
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

  kestrin::builder::BuildOptions build;
  std::vector<std::string> defines;
  std::string setupStub, uninstallerStub;
  CLI::App* buildCmd = app.add_subcommand("build", "Build a setup file (and its volume files) from a project file");
  buildCmd->add_option("PROJECT", build.project, "project file (TOML); its paths are relative to its folder")
      ->required();
  buildCmd->add_option("-o,--output", build.output, "setup file to write (default: setup.output of the project)");
  buildCmd->add_option("-j,--jobs", build.threads, "compression threads (default: one per core)")
      ->check(CLI::Range(1u, 1024u));
  buildCmd->add_option("-D,--define", defines, "a variable for ${NAME} in the project's strings (repeatable)")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
  buildCmd->add_flag("-q,--quiet", build.quiet, "no progress line and no summary; warnings and errors only");
  buildCmd->add_option("--stub", setupStub, "setup program stub (default: the installed setup.exe)");
  buildCmd->add_option("--uninstaller-stub", uninstallerStub,
                       "uninstaller stub (default: the installed uninst.exe; without one there is no uninstaller)");
  buildCmd->footer(
      "Reads the project file, expands its globs, compresses every file on all cores (zlib, bzip2, or the\n"
      "smaller of both per file; identical files are stored once), lays out the wizard with the default theme\n"
      "and English texts wherever the project gives none, and writes the setup file through a temporary file\n"
      "that is renamed at the end. With setup.volume_size the payload continues in volume files beside it\n"
      "(setup.D01, setup.D02, ...). The output does not depend on -j.\n"
      "\n"
      "Exit status: 0 when the setup file was written; 1 when the project or a file it names is wrong, named on\n"
      "stderr as 'PROJECT:LINE: what is wrong'. A failed build leaves no setup file and no volume file behind.\n"
      "The project-file keys are described in docs/project-file.md.");

  CLI11_PARSE(app, argc, argv);
  if (info->parsed()) return kestrin::builder::RunInfo(infoFile, infoJson);
  if (buildCmd->parsed()) {
    for (const std::string& d : defines) {
      size_t eq = d.find('=');
      if (eq == std::string::npos) {
        std::cerr << "kestrin build: --define " << d << ": expected NAME=VALUE\n";
        return 1;
      }
      build.defines.emplace_back(d.substr(0, eq), d.substr(eq + 1));
    }
    if (!setupStub.empty()) build.setupStub = setupStub;
    if (buildCmd->count("--uninstaller-stub")) build.uninstallerStub = uninstallerStub;
    build.progress = !build.quiet && isatty(STDERR_FILENO);
    return kestrin::builder::RunBuild(build, std::cout, std::cerr);
  }
  return 2;
}
