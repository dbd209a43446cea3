/*
 * Builds the archives and the simulated machine that tests start from. SampleArchive puts a stub,
 * a settings record, a part and an empty item list into a writer and hands it back unfinished, so
 * a test can add records before calling Finish. TempDir puts the resulting bytes on disk, and
 * LoadFrom loads such a file into the global setup state, replacing what an earlier load left
 * there.
 */
#include "tests/unit/fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "archive/archive.h"
#include "archive/layout.h"
#include "engine/messages.h"
#include "platform/host/host.h"

namespace kestrin::test {

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and tmpl
  // holds the real folder name afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrin-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal through ec; an exception leaving a destructor
  // would end the test program.
  std::filesystem::remove_all(path, ec);
}

std::string TempDir::Write(const std::string& name, const Bytes& data) const {
  std::string p = path + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // A failed open leaves the stream in a failed state too, so this one check covers both open and
  // write.
  if (!f) throw std::runtime_error("cannot write " + p);
  return p;
}

Bytes FakeStub(size_t size) {
  Bytes b(size, 0);
  if (size >= 2) {
    b[0] = 'M';
    b[1] = 'Z';
  }
  return b;
}

std::vector<std::string> MessageTexts(const std::string& title) {
  std::vector<std::string> g(33);
  g[0] = title;
  g[13] = "Are you sure you want to cancel?";
  g[14] = "Install has not completed. Are you sure you want to exit?";
  g[15] = "The Install wizard did not complete the installation successfully.";
  g[31] = "This file contains invalid data.";
  return g;
}

writer::Part SamplePart(const std::string& name) {
  writer::Part p;
  p.partFlags = part::kFolderEditable | part::kAddRemoveEntry;
  p.displayName = name;
  p.partName = "Default";
  p.defaultFolder = "C:\\Program Files\\" + name;
  p.pageSequence = {0, 2, 3, 4, 5, 6};
  p.stringGroups[7] = MessageTexts(name + " Install Program");
  p.stringGroups[8] = std::vector<std::string>{"< &Back", "&Next >", "E&xit", "&Start", "OK", "&Cancel", "&Restart"};
  p.stringGroups[9] = std::vector<std::string>{};
  return p;
}

writer::ArchiveWriter SampleArchive(bool silent) {
  writer::ArchiveWriter w;
  w.SetStub(FakeStub());
  writer::Settings s;
  if (silent) s.windowFlags |= settings::kSilentInstall;
  w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(s));
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(SamplePart()));
  w.AddRecord(kTagItemList, writer::BuildItemList({}));
  return w;
}

bool LoadFrom(const std::string& hostPath, const std::string& cDrive) {
  FreeArchive();  // whatever an earlier load of the same test left
  host::Reset(cDrive);
  ResetSetupState();
  // LoadSetupArchive takes no argument, so the path has to be in state before the call.
  CopyText(state.archivePath, hostPath.c_str(), kPathCapacity);
  return LoadSetupArchive();
}

}  // namespace kestrin::test
