// A silent setup file of one part behind the real stub, put together with the archive writer, for the
// Wine tests that need odd or hostile archives rather than builder-made ones.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "archive/layout.h"
#include "archive/writer.h"
#include "tests/unit/fixtures.h"

namespace kestrin::wine {

struct FileSpec {
  std::string name;  // string 0
  writer::Bytes content;
  uint32_t targetFolder = item::kFolderInstall;
  uint32_t flags = 0, flags2 = 0;
  writer::Method method = writer::Method::Zlib;
};

class SilentSetupFile {
 public:
  SilentSetupFile(const writer::Bytes& stub, const std::string& folder, const std::string& name = "Kestrin Test App") {
    writer_.SetStub(stub);
    part_ = test::SamplePart(name);
    part_.partFlags = 0;
    part_.defaultFolder = folder;
  }

  writer::Part& part() { return part_; }
  writer::ArchiveWriter& archive() { return writer_; }
  writer::Item& Add(const FileSpec& f) { return AddItem(f, writer_.AddPayload(f.content, f.method)); }
  // A payload exactly as given (method byte and stream), claimed to decompress to size bytes.
  writer::Item& AddStored(const FileSpec& f, const writer::Bytes& stored, uint32_t size, uint32_t checksum) {
    return AddItem(f, writer_.AddStoredPayload(stored, size, checksum));
  }
  // The folder item that creates folderPath (ending with a backslash) below the install folder.
  void AddFolder(const std::string& folderPath) {
    writer::Item it;
    it.itemFlags = item::kOsMask | item::kFolderItem;
    it.strings[0] = folderPath;
    items_.push_back(it);
  }
  void SetUninstallerImage(const writer::Bytes& image) { uninstallerImage_ = image; }
  // Records added after the settings (e.g. the run options), before the part.
  void AddArchiveRecord(uint16_t tag, const writer::Bytes& content, writer::Method m = writer::Method::Stored) {
    extra_.push_back({tag, {content, m}});
  }
  // A record of the part, after its ItemList (a RegistryList, ...).
  void AddPartRecord(uint16_t tag, const writer::Bytes& content) { partRecords_.push_back({tag, content}); }
  writer::PayloadRef Ref(size_t index) const { return refs_[index]; }
  size_t RefCount() const { return refs_.size(); }

  writer::Bytes Finish() const { return Records().Finish(); }
  writer::SetupFiles Finish(const writer::VolumeSplit& split) const { return Records().Finish(split); }

 private:
  writer::Item& AddItem(const FileSpec& f, const writer::PayloadRef& ref) {
    writer::Item it;
    it.payloadOffset = ref.offset;
    it.payloadLength = ref.length;
    it.fileSize = ref.size;
    it.fileChecksum = ref.checksum;
    it.itemFlags = item::kOsMask | f.flags;
    it.itemFlags2 = f.flags2;
    it.targetFolder = f.targetFolder;
    it.strings[0] = f.name;
    refs_.push_back(ref);
    items_.push_back(it);
    return items_.back();
  }

  writer::ArchiveWriter Records() const {
    writer::ArchiveWriter w = writer_;
    writer::Settings s;
    s.windowFlags = settings::kSilentInstall;
    w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(s));
    for (const auto& [tag, record] : extra_) w.AddRecord(tag, record.first, record.second);
    if (!uninstallerImage_.empty()) w.AddRecord(kTagUninstallerImage, uninstallerImage_);
    w.AddRecord(kTagPartRecord, writer::BuildPartRecord(part_));
    w.AddRecord(kTagItemList, writer::BuildItemList(items_));
    for (const auto& [tag, content] : partRecords_) w.AddRecord(tag, content);
    return w;
  }

  writer::ArchiveWriter writer_;
  writer::Part part_;
  std::vector<writer::Item> items_;
  std::vector<writer::PayloadRef> refs_;
  std::vector<std::pair<uint16_t, std::pair<writer::Bytes, writer::Method>>> extra_;
  std::vector<std::pair<uint16_t, writer::Bytes>> partRecords_;
  writer::Bytes uninstallerImage_;
};

}  // namespace kestrin::wine
