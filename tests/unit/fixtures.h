// Shared test fixtures: a fresh simulated machine, temporary folders, writer-made archives.
#pragma once
#include <string>
#include <vector>

#include "archive/writer.h"

namespace kestrin::test {

using writer::Bytes;

// A temporary host folder, removed with everything in it at the end of its scope.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Write(const std::string& name, const Bytes& data) const;
};

// A stand-in program image: "MZ" and zeros.
Bytes FakeStub(size_t size = 4096);
// Group 7 (messages, 33 texts with the title at 0 and the invalid-data text at 31) and group 8.
std::vector<std::string> MessageTexts(const std::string& title = "Sample Install Program");
writer::Part SamplePart(const std::string& name = "Sample");
// An archive with settings (silent when asked), one sample part and an empty item list.
writer::ArchiveWriter SampleArchive(bool silent = false);

// Resets SetupState and the host machine (drive C: at cDrive when given), then loads hostPath.
bool LoadFrom(const std::string& hostPath, const std::string& cDrive = "");

}  // namespace kestrin::test
