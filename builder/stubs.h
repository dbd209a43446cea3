#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace kestrin::builder {
// The path of a stub program (setup.exe, uninst.exe): in build/stubs/ beside build/bin/, or, when
// installed, in ../share/kestrin/stubs/ beside the kestrin binary. Empty when neither exists.
std::string FindStub(const std::string& name);
// Why the bytes are no 32-bit Windows program (an executable PE32 image for i386, not a DLL), or empty
// when they are one. Stubs and signed outputs are checked with it: anything else would not start.
std::string NotA32BitProgram(const uint8_t* data, size_t size);
}  // namespace kestrin::builder
