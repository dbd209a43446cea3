// kestrin: builds setup files and looks inside them.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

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

  CLI11_PARSE(app, argc, argv);
  if (info->parsed()) return kestrin::builder::RunInfo(infoFile, infoJson);
  return 2;
}
