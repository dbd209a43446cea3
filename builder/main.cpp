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
  info->add_option("FILE", infoFile, "setup file")->required();
  info->add_flag("--json", infoJson, "print JSON instead of text");

  CLI11_PARSE(app, argc, argv);
  if (info->parsed()) return kestrin::builder::RunInfo(infoFile, infoJson);
  return 2;
}
