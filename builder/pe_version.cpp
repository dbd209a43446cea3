#include "builder/pe_version.h"

#include <cstring>

#include "archive/bytes.h"

namespace kestrin::builder {

namespace {

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr int kMaxDepth = 8;  // nesting of version blocks; a real resource has three levels

struct Image {
  const uint8_t* data;
  size_t size;
  bool Has(size_t at, size_t n) const { return at <= size && n <= size - at; }
  uint16_t U16(size_t at) const { return le16(data + at); }
  uint32_t U32(size_t at) const { return le32(data + at); }
};

struct Section {
  uint32_t va, virtualSize, rawSize, rawOffset;
};

// File offset of n bytes at the relative virtual address, or nullopt when no section holds them whole.
std::optional<size_t> MapRva(const Image& img, size_t sectionTable, uint16_t sections, uint32_t rva, uint32_t n) {
  for (uint16_t i = 0; i < sections; ++i) {
    size_t s = sectionTable + 40u * i;
    if (!img.Has(s, 40)) return std::nullopt;
    Section sec{img.U32(s + 12), img.U32(s + 8), img.U32(s + 16), img.U32(s + 20)};
    uint64_t extent = sec.rawSize;  // bytes beyond the raw data exist only in memory
    if (rva < sec.va || uint64_t{rva} + n > uint64_t{sec.va} + extent) continue;
    size_t at = size_t{sec.rawOffset} + (rva - sec.va);
    if (!img.Has(at, n)) return std::nullopt;
    return at;
  }
  return std::nullopt;
}

// The first entry of a resource directory at dir (offsets relative to the resource section start), the
// one with the id when wantId is given. Returns its OffsetToData word.
std::optional<uint32_t> DirectoryEntry(const Image& img, size_t base, size_t rsrcSize, uint32_t dir,
                                       std::optional<uint32_t> wantId) {
  if (dir > rsrcSize || !img.Has(base + dir, 16)) return std::nullopt;
  uint32_t named = img.U16(base + dir + 12), ids = img.U16(base + dir + 14);
  for (uint32_t i = 0; i < named + ids; ++i) {
    size_t e = base + dir + 16 + 8u * i;
    if (!img.Has(e, 8) || e + 8 > base + rsrcSize) return std::nullopt;
    uint32_t name = img.U32(e);
    bool isId = i >= named && !(name & 0x80000000u);
    if (wantId && !(isId && name == *wantId)) continue;
    return img.U32(e + 4);
  }
  return std::nullopt;
}

size_t Align4(size_t v) { return (v + 3) & ~size_t{3}; }

// A version block: u16 length, u16 value length, u16 type, NUL-terminated UTF-16 key, value, children.
struct Block {
  size_t start, end, keyStart, keyChars, value, valueLength, children;
};

std::optional<Block> ParseBlock(const Image& img, size_t at, size_t limit) {
  if (!img.Has(at, 6) || at + 6 > limit) return std::nullopt;
  size_t length = img.U16(at);
  if (length < 6 || at + length > limit) return std::nullopt;
  Block b{at, at + length, at + 6, 0, 0, img.U16(at + 2), 0};
  size_t k = b.keyStart;
  while (k + 2 <= b.end && img.U16(k) != 0) k += 2;
  if (k + 2 > b.end) return std::nullopt;
  b.keyChars = (k - b.keyStart) / 2;
  b.value = Align4(k + 2);
  // A text value counts UTF-16 units; the two blocks read here hold binary values counted in bytes.
  if (img.U16(at + 4) == 1) b.valueLength *= 2;
  if (b.value > b.end) b.value = b.end;
  if (b.valueLength > b.end - b.value) return std::nullopt;
  b.children = Align4(b.value + b.valueLength);
  return b;
}

bool KeyIs(const Image& img, const Block& b, const char* key) {
  size_t n = std::strlen(key);
  if (b.keyChars != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (img.U16(b.keyStart + 2 * i) != static_cast<uint8_t>(key[i])) return false;
  return true;
}

// The first language word of the Translation value, searched below VarFileInfo.
std::optional<uint16_t> FindLanguage(const Image& img, const Block& parent, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  for (size_t at = parent.children; at + 6 <= parent.end;) {
    std::optional<Block> child = ParseBlock(img, at, parent.end);
    if (!child) return std::nullopt;
    if (KeyIs(img, *child, "Translation")) {
      if (child->valueLength >= 2) return img.U16(child->value);
      return std::nullopt;
    }
    if (KeyIs(img, *child, "VarFileInfo")) {
      if (auto lang = FindLanguage(img, *child, depth + 1)) return lang;
    }
    at = Align4(child->end);
  }
  return std::nullopt;
}

}  // namespace

std::optional<PeVersion> ReadPeVersion(const uint8_t* data, size_t size) {
  Image img{data, size};
  if (!img.Has(0, 64) || data[0] != 'M' || data[1] != 'Z') return std::nullopt;
  size_t pe = img.U32(0x3C);
  if (!img.Has(pe, 24) || std::memcmp(data + pe, "PE\0\0", 4) != 0) return std::nullopt;
  uint16_t sections = img.U16(pe + 6);
  uint16_t optionalSize = img.U16(pe + 20);
  size_t opt = pe + 24;
  if (!img.Has(opt, optionalSize) || optionalSize < 2) return std::nullopt;
  uint16_t magic = img.U16(opt);
  size_t countAt = magic == 0x10B ? 92 : magic == 0x20B ? 108 : 0;
  if (countAt == 0 || optionalSize < countAt + 4) return std::nullopt;
  uint32_t directories = img.U32(opt + countAt);
  size_t resourceDir = countAt + 4 + 2 * 8;
  if (directories < 3 || optionalSize < resourceDir + 8) return std::nullopt;
  uint32_t rsrcRva = img.U32(opt + resourceDir), rsrcSize = img.U32(opt + resourceDir + 4);
  if (rsrcRva == 0 || rsrcSize < 16) return std::nullopt;
  size_t sectionTable = opt + optionalSize;
  std::optional<size_t> base = MapRva(img, sectionTable, sections, rsrcRva, rsrcSize);
  if (!base) return std::nullopt;

  // Type RT_VERSION, then its first name, then its first language: a data entry.
  std::optional<uint32_t> e = DirectoryEntry(img, *base, rsrcSize, 0, kRtVersion);
  for (int level = 0; level < 2; ++level) {
    if (!e || !(*e & 0x80000000u)) return std::nullopt;
    e = DirectoryEntry(img, *base, rsrcSize, *e & 0x7FFFFFFFu, std::nullopt);
  }
  if (!e || (*e & 0x80000000u) || *e > rsrcSize || !img.Has(*base + *e, 16)) return std::nullopt;
  uint32_t dataRva = img.U32(*base + *e), dataSize = img.U32(*base + *e + 4);
  std::optional<size_t> info = MapRva(img, sectionTable, sections, dataRva, dataSize);
  if (!info) return std::nullopt;

  std::optional<Block> root = ParseBlock(img, *info, *info + dataSize);
  if (!root || !KeyIs(img, *root, "VS_VERSION_INFO") || root->valueLength < 52) return std::nullopt;
  if (img.U32(root->value) != kFixedFileInfoSignature) return std::nullopt;
  PeVersion v;
  v.fileVersionMS = img.U32(root->value + 8);
  v.fileVersionLS = img.U32(root->value + 12);
  v.language = FindLanguage(img, *root, 0);
  return v;
}

}  // namespace kestrin::builder
