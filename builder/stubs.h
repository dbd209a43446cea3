#pragma once
#include <string>

namespace kestrin::builder {
// The path of a stub program (setup.exe, uninst.exe): in build/stubs/ beside build/bin/, or, when
// installed, in ../share/kestrin/stubs/ beside the kestrin binary. Empty when neither exists.
std::string FindStub(const std::string& name);
}  // namespace kestrin::builder
