// What the builder tests share: byte and file helpers, a project folder with stand-in stubs, and the files
// they feed to the builder (small Windows programs with a version resource, BMP images).
#pragma once
#include <stdint.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archive/writer.h"
#include "builder/build.h"
#include "tests/unit/fixtures.h"

namespace kestrin::test {

inline Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), {});
}

inline void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Random-looking bytes that no compressor shrinks, from a seed.
inline Bytes Noise(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

namespace builderfiles {

using Bytes = std::vector<uint8_t>;

using writer::Put16;
using writer::Put32;
using writer::Set32;

inline void Align4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// A version block: length, value length, type, UTF-16 key, value, children; all 32-bit aligned.
inline Bytes VersionBlock(const std::string& key, const Bytes& value, const std::vector<Bytes>& children) {
  Bytes b;
  Put16(b, 0);
  Put16(b, static_cast<uint16_t>(value.size()));
  Put16(b, 0);  // binary
  for (char c : key) Put16(b, static_cast<uint8_t>(c));
  Put16(b, 0);
  Align4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const Bytes& c : children) {
    Align4(b);
    b.insert(b.end(), c.begin(), c.end());
  }
  b[0] = static_cast<uint8_t>(b.size());
  b[1] = static_cast<uint8_t>(b.size() >> 8);
  return b;
}

}  // namespace builderfiles

// A PE32 (or PE32+) file with one .rsrc section that holds an RT_VERSION resource: VS_FIXEDFILEINFO with
// the file version and, when language is given, a VarFileInfo\Translation table.
inline std::vector<uint8_t> MakePe(uint32_t versionMS, uint32_t versionLS, std::optional<uint16_t> language,
                                   bool pe32Plus, bool withVersion = true) {
  using namespace builderfiles;
  const uint32_t kRsrcRva = 0x1000, kRsrcFile = 0x200;
  Bytes rsrc;
  if (withVersion) {
    Bytes fixed;
    for (uint32_t v :
         {0xFEEF04BDu, 0x00010000u, versionMS, versionLS, versionMS, versionLS, 0x3Fu, 0u, 0x40004u, 1u, 0u, 0u, 0u})
      Put32(fixed, v);
    std::vector<Bytes> children;
    children.push_back(VersionBlock("StringFileInfo", {}, {}));
    if (language) {
      Bytes translation;
      Put16(translation, *language);
      Put16(translation, 1252);
      children.push_back(VersionBlock("VarFileInfo", {}, {VersionBlock("Translation", translation, {})}));
    }
    Bytes info = VersionBlock("VS_VERSION_INFO", fixed, children);
    // Three directory levels (type 16, name 1, language 0x409), one data entry, then the data.
    auto dir = [&](uint32_t id, uint32_t target) {
      for (int i = 0; i < 3; ++i) Put32(rsrc, 0);
      Put16(rsrc, 0);
      Put16(rsrc, 1);
      Put32(rsrc, id);
      Put32(rsrc, target);
    };
    dir(16, 0x80000000u | 0x18);
    dir(1, 0x80000000u | 0x30);
    dir(0x409, 0x48);
    Put32(rsrc, kRsrcRva + 0x58);
    Put32(rsrc, static_cast<uint32_t>(info.size()));
    Put32(rsrc, 0);
    Put32(rsrc, 0);
    rsrc.insert(rsrc.end(), info.begin(), info.end());
  } else {
    // A resource directory with an icon only.
    for (int i = 0; i < 3; ++i) Put32(rsrc, 0);
    Put16(rsrc, 0);
    Put16(rsrc, 0);
  }
  Bytes pe(0x40, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  Set32(pe, 0x3C, 0x40);
  for (char c : {'P', 'E', '\0', '\0'}) pe.push_back(static_cast<uint8_t>(c));
  uint16_t optionalSize = pe32Plus ? 240 : 224;
  Put16(pe, pe32Plus ? 0x8664 : 0x14C);
  Put16(pe, 1);  // sections
  Put32(pe, 0);
  Put32(pe, 0);
  Put32(pe, 0);
  Put16(pe, optionalSize);
  Put16(pe, 0x2102);
  size_t opt = pe.size();
  pe.resize(opt + optionalSize, 0);
  pe[opt] = pe32Plus ? 0x0B : 0x0B;
  pe[opt + 1] = pe32Plus ? 0x02 : 0x01;
  size_t count = opt + (pe32Plus ? 108 : 92);
  Set32(pe, count, 16);
  Set32(pe, count + 4 + 2 * 8, kRsrcRva);
  Set32(pe, count + 4 + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  pe.insert(pe.end(), name, name + 8);
  Put32(pe, static_cast<uint32_t>(rsrc.size()));  // virtual size
  Put32(pe, kRsrcRva);
  Put32(pe, static_cast<uint32_t>((rsrc.size() + 0x1FF) & ~0x1FFu));  // raw size
  Put32(pe, kRsrcFile);
  for (int i = 0; i < 4; ++i) Put32(pe, 0);
  pe.resize(kRsrcFile, 0);
  pe.insert(pe.end(), rsrc.begin(), rsrc.end());
  pe.resize(kRsrcFile + ((rsrc.size() + 0x1FF) & ~size_t{0x1FF}), 0);
  return pe;
}

// A stand-in stub the builder accepts: a 32-bit Windows program (an executable PE32 image) of the size given.
inline std::vector<uint8_t> StubPe(size_t size) {
  std::vector<uint8_t> pe = MakePe(0x00010000, 0, std::nullopt, false, false);
  builderfiles::Set32(pe, 0x40 + 4 + 16, 0x010200E0u);  // SizeOfOptionalHeader 224; executable, 32-bit, no DLL
  if (pe.size() < size) pe.resize(size, 0);
  return pe;
}

// A 24-bit BMP file of the given size with a simple pattern; headerSize 40 or a V5 header of 124 bytes.
inline std::vector<uint8_t> SmallBmp(int32_t width, int32_t height, uint32_t headerSize = 40) {
  using namespace builderfiles;
  uint32_t row = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  Bytes b{'B', 'M'};
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 14 + headerSize);
  Put32(b, headerSize);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height));
  Put16(b, 1);
  Put16(b, 24);
  Put32(b, 0);
  Put32(b, row * static_cast<uint32_t>(height));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 0);
  Put32(b, 0);
  b.resize(14 + headerSize, 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      b.push_back(static_cast<uint8_t>(x * 5));
      b.push_back(static_cast<uint8_t>(y * 7));
      b.push_back(static_cast<uint8_t>(x ^ y));
    }
    b.resize(b.size() + (row - static_cast<uint32_t>(width) * 3), 0);
  }
  Set32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

// A project folder with stand-in stubs for setup.exe and uninst.exe. Options writes the project file, so
// a test builds one project before it writes the next.
struct BuildWorkspace {
  TempDir dir;
  Bytes setupStub = StubPe(4096);
  Bytes uninstallerStub = StubPe(1024);
  std::string File(const std::string& name, const Bytes& content) const { return dir.Write(name, content); }
  std::string File(const std::string& name, const std::string& content) const { return dir.Write(name, B(content)); }
  builder::BuildOptions Options(const std::string& toml, const std::string& output = "out/setup.exe") const {
    builder::BuildOptions o;
    o.project = dir.Write("setup.toml", B(toml));
    o.output = dir.path + "/" + output;
    o.setupStub = dir.Write("stubs/setup.exe", setupStub);
    o.uninstallerStub = dir.Write("stubs/uninst.exe", uninstallerStub);
    o.threads = 2;
    return o;
  }
  builder::BuildSummary Build(const builder::BuildOptions& o, std::string* warnings = nullptr) const {
    std::ostringstream warn;
    builder::BuildSummary s = builder::Build(o, warn);
    if (warnings) *warnings = warn.str();
    return s;
  }
};

}  // namespace kestrin::test
