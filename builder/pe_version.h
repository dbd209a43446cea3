// The version resource of a Windows program or library: VS_FIXEDFILEINFO and the first language of the
// translation table, read straight from the PE file's resource section.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <optional>

namespace kestrin::builder {

struct PeVersion {
  uint32_t fileVersionMS = 0, fileVersionLS = 0;
  std::optional<uint16_t> language;  // first language word of VarFileInfo\Translation
};

// nullopt when the bytes are not a PE file with a version resource. Never reads outside the bytes.
std::optional<PeVersion> ReadPeVersion(const uint8_t* data, size_t size);

}  // namespace kestrin::builder
