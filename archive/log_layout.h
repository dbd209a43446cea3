// The uninstall log behind the uninstaller's image: records of an 8-byte header (u16 tag, u16 flags,
// u32 payload length) and their entries. The setup program writes it, the uninstaller reads it, and
// the writer's helpers build it for tests (the part's RegistryList is made of such records too).
#pragma once
#include <stdint.h>

#include "archive/bytes.h"

namespace kestrin::ulog {

enum LogTag : uint16_t {
  kUninstallTexts = 0x1234,
  kInstalledFiles = 0x1235,
  kShortcuts = 0x1236,
  kRegistryKeys = 0x1237,
  kRegistryOptions = 0x123A,
  kLogEnd = 0x7F7F,
};
// Flags of the log end: the finishing step completed the log.
constexpr uint16_t kLogCompleted = 0x0002;

// ---- Record header ---------------------------------------------------------------------------------
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kTagAt = 0, kFlagsAt = 2, kLengthAt = 4;
inline uint16_t tag(const uint8_t* h) { return le16(h + kTagAt); }
inline uint16_t flags(const uint8_t* h) { return le16(h + kFlagsAt); }
inline uint32_t length(const uint8_t* h) { return le32(h + kLengthAt); }
inline void PutHeader(uint8_t* h, uint16_t t, uint16_t f, uint32_t n) {
  put16(h + kTagAt, t);
  put16(h + kFlagsAt, f);
  put32(h + kLengthAt, n);
}

// ---- Entries ---------------------------------------------------------------------------------------
// The files, shortcuts and registry-keys records start with a u32 entry count.
constexpr uint32_t kCountSize = 4;
// A counted string: u16 length, then that many bytes without a terminator.
constexpr uint32_t kCountedLengthSize = 2;
// The texts record starts with u16 version (1) and u16 text count.
constexpr uint16_t kTextsVersion = 1;
constexpr uint32_t kTextsCountAt = 2, kTextsHeadSize = 4;
// A file entry: counted directory, counted name, u8 marks.
enum FileMark : uint8_t {
  kMarkShared = 0x01,
  kMarkFont = 0x02,
  kMarkServer = 0x04,
  kMarkCheckExisting = 0x08,
  kMarkTypeLibrary = 0x10,
};
// A shortcut entry: u8 depth, counted folder, counted alternate folder, counted link name.
// A registry-keys entry: u32 root, counted key path.
constexpr uint32_t kKeyRootSize = 4;

}  // namespace kestrin::ulog
