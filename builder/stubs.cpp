/*
 * Finds stub programs from the running executable's own location and checks PE headers. An empty
 * string means not found from FindStub, but no objection from NotA32BitProgram.
 */
#include "builder/stubs.h"

#include <cstdio>
#include <cstring>

#include <filesystem>

namespace kestrin::builder {

std::string FindStub(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
#if defined(_WIN32)
  fs::path self = kestrin::win64::ExecutablePath();
  if (self.empty()) return "";
#else
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
#endif
  fs::path dir = self.parent_path();
  for (const fs::path& candidate : {dir / ".." / "stubs" / name, dir / ".." / "share" / "kestrin" / "stubs" / name}) {
    if (fs::is_regular_file(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
  }
  return "";
}

std::string NotA32BitProgram(const uint8_t* data, size_t size) {
  auto le16 = [&](size_t at) { return static_cast<uint32_t>(data[at] | data[at + 1] << 8); };
  auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
  if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') return "no MZ header";
  uint64_t pe = le32(0x3C);
  // pe is 64 bits wide, so the sum cannot wrap; 26 covers the signature, the 20-byte file header
  // and the 2-byte magic read below.
  if (pe + 26 > size || std::memcmp(data + pe, "PE\0\0", 4) != 0) return "no PE header";
  uint32_t machine = le16(pe + 4), characteristics = le16(pe + 22), optionalSize = le16(pe + 20);
  char hex[8];
  // Six characters and the zero fit, as le16 never exceeds 0xFFFF.
  std::snprintf(hex, sizeof hex, "0x%04X", machine);
  if (machine != 0x14C) return std::string("machine ") + hex + ", not i386";
  if (optionalSize < 2 || pe + 24 + optionalSize > size) return "its PE header is cut off";
  if (le16(pe + 24) != 0x10B) return "not a PE32 image";
  if (!(characteristics & 0x0002)) return "not marked as executable";
  // Comes after the executable bit because a DLL normally has that set too.
  if (characteristics & 0x2000) return "a DLL, not a program";
  return "";
}

}  // namespace kestrin::builder
