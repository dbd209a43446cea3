// kestrin build: a project file to setup.exe (and its volume files).
#pragma once
#include <stdint.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "builder/project.h"

namespace kestrin::builder {

struct BuildOptions {
  std::string project;
  std::string output;    // empty: setup.output of the project
  unsigned threads = 0;  // compression threads; 0: one per core
  Defines defines;
  bool quiet = false;                    // no summary
  bool progress = false;                 // a progress line on the error stream (the CLI asks for it on a terminal)
  std::optional<std::string> setupStub;  // nullopt: the installed setup.exe
  std::optional<std::string> uninstallerStub;  // nullopt: the installed uninst.exe; "": none
  uint64_t payloadLimit = 0xFFFFFFFFu;         // largest payload area; payload offsets are 32-bit
  // Files of this size and larger are read and compressed a block at a time into temporary files rather
  // than whole in memory (zlib then comes from zlib's own deflate: other bytes, same contents). Files whose
  // version is read from them are always read whole.
  uint64_t streamThreshold = 64ull << 20;
  // A file read whole of at least two pieces' size gets its zlib stream made in pieces of about this size,
  // compressed side by side and joined into one stream (builder/pieces.h); 0: always whole.
  uint64_t pieceSize = 1ull << 20;
  // Signing command ("... {file} ..."), run on the uninstaller stub before it is embedded and on the setup
  // file before it is renamed into place; empty: nothing is signed.
  std::string sign;
};

struct BuildSummary {
  std::string output;
  std::vector<std::string> volumes;
  size_t files = 0;     // file items
  size_t payloads = 0;  // stored payloads (identical files share one)
  uint64_t inputBytes = 0, payloadBytes = 0, outputBytes = 0;
  double seconds = 0;
};

// Builds the setup file. Throws ProjectError with one line "file:line: what is wrong"; a failed build
// leaves no setup file and no volume file behind. Warnings go to warn, one per line.
BuildSummary Build(const BuildOptions& options, std::ostream& warn);

// The command: the summary on out (unless quiet), warnings and the error line on err. 0 on success, 1 on
// failure.
int RunBuild(const BuildOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kestrin::builder
