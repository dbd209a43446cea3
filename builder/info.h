// kestrin info: the inspector's report on one setup file.
#pragma once
#include <ostream>
#include <string>

namespace kestrin::builder {

// The report (text, or one JSON object) goes to out; a fault goes to err as one line
// "kestrin info: FILE: what is wrong". 0 when the file is a whole, readable setup file, otherwise 1.
int RunInfo(const std::string& path, bool json, std::ostream& out, std::ostream& err);

}  // namespace kestrin::builder
