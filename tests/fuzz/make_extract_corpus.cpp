// Seeds for extract_payload_fuzzer: u32 declared size, a control byte, then a stored payload (method
// byte and stream). Both methods, exact and wrong declared sizes, a stream far longer than declared,
// an empty file, a truncated stream and a full disk.
// Usage: make_extract_corpus DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/writer.h"

using namespace kestrin::writer;

namespace {

Bytes Seed(uint32_t declared, uint8_t control, Method method, const Bytes& content, size_t cut = 0) {
  Bytes b{static_cast<uint8_t>(declared),
          static_cast<uint8_t>(declared >> 8),
          static_cast<uint8_t>(declared >> 16),
          static_cast<uint8_t>(declared >> 24),
          control,
          static_cast<uint8_t>(method)};
  Bytes stream = Compress(method, content.data(), content.size());
  stream.resize(stream.size() - std::min(cut, stream.size()));
  b.insert(b.end(), stream.begin(), stream.end());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_extract_corpus DIR\n");
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  Bytes text;
  for (int i = 0; i < 3000; ++i) text.push_back(static_cast<uint8_t>("install folder payload "[i % 23]));
  const Bytes zeros(4u << 20, 0);
  const std::vector<Bytes> seeds = {
      Seed(3000, 0x00, Method::Zlib, text),  Seed(3000, 0x10, Method::Bzip2, text),
      Seed(0, 0x00, Method::Zlib, zeros),    Seed(72, 0x00, Method::Bzip2, zeros),
      Seed(0, 0x00, Method::Zlib, {}),       Seed(3000, 0x20, Method::Zlib, text, 9),
      Seed(2999, 0x30, Method::Bzip2, text), Seed(4u << 20, 0x01, Method::Zlib, zeros),
  };
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream f(std::string(argv[1]) + "/seed-" + std::to_string(i), std::ios::binary);
    f.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
  }
  return 0;
}
