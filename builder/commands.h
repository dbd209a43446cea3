#pragma once
#include <string>

namespace kestrin::builder {
// kestrin info: exit 0 when the file is a readable setup file, 1 when it is not.
int RunInfo(const std::string& path, bool json);
}  // namespace kestrin::builder
