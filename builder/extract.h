// kestrin extract: the files of one part written below a folder as the part would install them.
#pragma once
#include <stdint.h>

#include <optional>
#include <ostream>
#include <string>

namespace kestrin::builder {

// The path below the output folder for a target name (string 0) and targetFolder, with '/' separators
// (folder 8 takes its folder from macroFolder, string 9). nullopt with *why set when the name would leave
// the folder: a ".." component, an absolute path, a drive letter or other ':', a control character, or
// nothing left to name a file.
std::optional<std::string> ExtractPath(const std::string& target, uint32_t targetFolder, const std::string& macroFolder,
                                       std::string* why);

// part: nullopt for the part the setup program starts with. The report (text, or one JSON object) goes to
// out, each fault to err as "kestrin extract: FILE: what is wrong". 0 when every item was written; 1 when
// the file does not load, the part does not exist, or any item was refused or failed.
int RunExtract(const std::string& path, const std::string& dir, std::optional<int> part, bool json, std::ostream& out,
               std::ostream& err);

}  // namespace kestrin::builder
