// The host model's shell links: the bytes of a .lnk file as the system's shell-link object saves one
// (header, link information with the local path, ANSI strings), so that tests and the inspector can
// read what a setup run would leave in the Start menu.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace kestrin::host {

struct ShellLinkFields {
  std::string target;         // the local path the link points at; it need not exist yet
  std::string workingFolder;  // empty: none
  std::string arguments;      // empty: none
  std::string iconFile;       // empty with iconIndex 0: no icon location
  int32_t iconIndex = 0;
  uint32_t showCommand = 1;       // SW_SHOWNORMAL 1, SW_SHOWMAXIMIZED 3, SW_SHOWMINNOACTIVE 7
  uint32_t targetAttributes = 0;  // the target's file attributes when it existed, else 0
  uint32_t targetSize = 0;
};

std::vector<uint8_t> ShellLinkBytes(const ShellLinkFields& link);

}  // namespace kestrin::host
