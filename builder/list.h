// kestrin list: the parts of a setup file and the items each one installs.
#pragma once
#include <stdint.h>

#include <ostream>
#include <string>

namespace kestrin::builder {

// The listing (text, or one JSON object) on out, a fault on err as "kestrin list: FILE: what is wrong".
// 0 when the file loads; 1 otherwise.
int RunList(const std::string& path, bool json, std::ostream& out, std::ostream& err);

}  // namespace kestrin::builder
