// kestrin verify: every payload decompressed with the setup program's own extraction code, from the setup
// file and its volume files, into a discarding output, and checked against its item's size and checksum.
#include "builder/verify.h"
#include "builder/codepage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "archive/archive.h"
#include "archive/bytes.h"
#include "archive/item_names.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "archive/writer.h"
#include "builder/extract.h"
#include "builder/json.h"
#include "builder/names.h"
#include "engine/engine.h"
#include "engine/messages.h"
#include "platform/host/host.h"

namespace kestrin::builder {

namespace fs = std::filesystem;

// ---- Shared helpers -----------------------------------------------------------------------------------

bool HasPayload(const uint8_t* item) { return (item::itemFlags(item) & (item::kSourceItem | item::kFolderItem)) == 0; }

// Tests just for a colon as the second character, whatever stands before it: "C:\in\a.exe" becomes
// "./C:\in\a.exe", while "in/a.exe" and a path of one character come back unchanged. Volume names
// need the same treatment before they reach the host layer's OpenFile.
std::string HostPathFor(const std::string& path) {
#if defined(_WIN32)
  return path;  // there the host layer opens real paths, drive letters included
#else
  return path.size() >= 2 && path[1] == ':' ? "./" + path : path;
#endif
}

// ---- SetupSession -------------------------------------------------------------------------------------

SetupSession::~SetupSession() {
  // The source goes first because its handle lives in the global state, which the last step
  // resets.
  CloseSource();
  FreeArchive();
  ResetSetupState();
}

// The loaded archive lives in the global state, so two sessions cannot be open side by side:
// opening one frees what the other loaded. The checks through fs use the user's path, while the
// reader gets hostPath_.
bool SetupSession::Open(const std::string& path) {
  path_ = path;
  hostPath_ = HostPathFor(path);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    error_ = "cannot open the file: no such file";
    return false;
  }
  if (!fs::is_regular_file(path, ec)) {
    error_ = "cannot open the file: it is not a regular file";
    return false;
  }
  // The capacity counts the terminator, so a path of kPathCapacity - 1 characters is the longest
  // accepted. Refusing a longer one here keeps CopyText below from having to fit it into
  // archivePath.
  if (hostPath_.size() >= kPathCapacity) {
    error_ = "the path is longer than the reader's " + std::to_string(kPathCapacity - 1) + " characters";
    return false;
  }
  FreeArchive();
  ResetSetupState();
  host::Reset();
  // A starting code page that does not depend on an earlier session; the setup file's own
  // character set replaces it below, once the settings are loaded and long enough to contain that
  // byte.
  SetTextCodePage(1252);
  CopyText(state.archivePath, hostPath_.c_str(), kPathCapacity);
  bool loaded = LoadSetupArchive();
  if (state.settings && state.settingsSize > settings::kWizardCharSet)
    SetTextCodePage(CodePageOfCharSet(state.settings[settings::kWizardCharSet]));
  // The return value of LoadSetupArchive alone does not decide: with the records loaded and at
  // least one part, a false from it just marks the session incomplete.
  if (!state.archiveLoaded || state.partCount == 0) {
    error_ = "not a readable setup file (kestrin info names the record that fails)";
    return false;
  }
  // The reader loads all records but refuses a setup file that holds less of volume 0 than it declares.
  incomplete_ = !loaded;
  loaded_ = true;
  return true;
}

bool OpenForCommand(SetupSession& session, const char* command, const std::string& path, bool json, std::ostream& out,
                    std::ostream& err) {
  if (session.Open(path)) return true;
  if (json) {
    Json j = Json::Object();
    j.Set("file", path).Set("ok", false).Set("error", session.error());
    j.Write(out);
    out << "\n";
  }
  err << "kestrin " << command << ": " << path << ": " << session.error() << "\n";
  return false;
}

// The records are pointers into the loaded archive, not copies, so an ItemRef must not outlive the
// session or a second Open. The part must be a valid index into itemLists; a part without a list
// gives an empty result.
std::vector<ItemRef> SetupSession::Items(int part) const {
  std::vector<ItemRef> items;
  const uint8_t* list = state.itemLists[part];
  if (!list) return items;
  const uint8_t* rec = list + 4;
  // A list starts with its item count in four bytes, little-endian, which is why the first record
  // lies at list + 4. Records vary in place, so NextItem finds each following one.
  uint32_t count = le32(list);
  for (uint32_t i = 0; i < count; ++i, rec = NextItem(rec)) items.push_back({part, i, rec});
  return items;
}

std::vector<ItemRef> SetupSession::AllItems() const {
  std::vector<ItemRef> items;
  for (int p = 0; p < state.partCount; ++p) {
    std::vector<ItemRef> part = Items(p);
    items.insert(items.end(), part.begin(), part.end());
  }
  return items;
}

// The install run's own opening of the payload source: volume 0 in the setup file.
namespace {

// The setup file whose volume files the session reads.
std::string gVolumeSetup;

// The next volume file, named beside the setup file by the builder's own volume naming (which looks for the
// extension in the file name only, so "dot.dir/vol" is followed by "dot.dir/vol.D01", and which counts past
// ".D99"). Only a regular file is opened: a pipe in its place would never end.
File OpenNextVolumeBesideSetup() {
  // The old volume is closed and the handle made invalid before anything can fail. Every failure
  // return below therefore leaves payloadSource invalid, which Seek takes as the sign to start
  // afresh and RunVerify as the sign of a missing volume.
  if (IsValidFile(state.payloadSource)) CloseFile(state.payloadSource);
  state.payloadSource = KESTRIN_INVALID_FILE;
  ++state.volumeNumber;
  std::string name = writer::VolumeFileName(gVolumeSetup, state.volumeNumber);
  CopyText(state.volumePath, HostPathFor(name).c_str(), kPathCapacity);
  // Must run while volumeSize still describes the volume just left. With volume 0 of 1000 bytes
  // and volume 1 of 500, the base goes from 0 to 1000 and then to 1500.
  state.volumeBase += state.volumeSize;
  std::error_code ec;
  if (!fs::is_regular_file(name, ec)) return KESTRIN_INVALID_FILE;
  File f = OpenFile(state.volumePath, kOpenRead);
  uint8_t b[4];
  if (!IsValidFile(f) || ReadExact(f, b, 4) != 0) {
    if (IsValidFile(f)) CloseFile(f);
    return KESTRIN_INVALID_FILE;
  }
  // The four bytes just read are the volume's declared size, and the file position now stands on
  // its first payload byte.
  state.volumeSize = state.volumeRemaining = le32(b);
  state.payloadSource = f;
  return f;
}

}  // namespace

// The hook is a plain function that knows no session, so the setup path reaches it through
// gVolumeSetup. Both must be set before reading starts, as a read may run over the end of volume
// 0.
bool SetupSession::OpenSource() {
  CloseSource();
  gVolumeSetup = path_;
  readerHooks.openNextVolume = OpenNextVolumeBesideSetup;
  return OpenFirstVolume();
}

// Can be called repeatedly, since the handle is invalid after the first call. Closing also forces
// the next Seek to begin again at volume 0.
void SetupSession::CloseSource() {
  if (IsValidFile(state.payloadSource)) CloseFile(state.payloadSource);
  state.payloadSource = KESTRIN_INVALID_FILE;
}

// With the current volume starting at 1000, offset 900 reopens the setup file first, while offset
// 1600 goes straight to SeekPayload.
int SetupSession::Seek(uint32_t offset) {
  if (!loaded_) return kResultUnreadable;
  // Volumes are read forward only; an offset behind the current one starts again from the setup file.
  if (!IsValidFile(state.payloadSource) || offset < state.volumeBase) {
    if (!OpenSource()) {
      SetErrorName(state.volumePath);
      return kResultCannotOpen;
    }
  }
  return SeekPayload(offset);
}

// Size and checksum are zeroed before the seek, so a caller sees 0 for both when the payload is
// never reached. The item's fileSize goes along as the limit for the output; a payload that
// exceeds it ends with kExtractTooLong.
int SetupSession::Extract(const uint8_t* item, File out, uint32_t* size, uint32_t* checksum) {
  if (size) *size = 0;
  if (checksum) *checksum = 0;
  if (Seek(item::payloadOffset(item)) != 0) return 3;
  state.decompressDetail = 0;
  return ExtractPayload(out, state.payloadSource, item::payloadLength(item), size, checksum, item::fileSize(item));
}

// A valid method is 0 to 255, which leaves -1 free for failure. Each successful call closes the
// source, so calling this before an Extract costs a reopening but does not disturb it.
int SetupSession::Method(uint32_t offset) {
  if (Seek(offset) != 0) return -1;
  uint8_t m = 0;
  if (ReadSource(state.payloadSource, &m, 1) != 0) {
    CloseSource();
    return -1;
  }
  CloseSource();  // the position moved past the method byte: start the next read afresh
  return m;
}

// ---- kestrin verify -----------------------------------------------------------------------------------

namespace {

// RunVerify fills this by position in a braced list, so a field added or moved here must be
// matched there. The expected values come from the item record, the rest from the extraction.
struct ItemCheck {
  ItemRef ref;
  std::string name;
  uint32_t offset, length, expectedSize, expectedChecksum;
  bool checksumChecked;
  int result = 0;
  uint32_t size = 0, checksum = 0, detail = 0;
  std::string missingVolume;
  // Result 0 is not enough: a payload that ends early without an error is caught by its size, and
  // changed content of the right length by its checksum.
  bool ok() const { return result == 0 && size == expectedSize && (!checksumChecked || checksum == expectedChecksum); }
};

// Extract turns every failed seek into 3, so Seek's own codes need no text here.
const char* ResultText(int r) {
  switch (r) {
    case 0:
      return "ok";
    case 1:
      return "invalid data";
    case 2:
      return "out of memory";
    case 3:
      return "the source could not be read";
    case 4:
      return "the output could not be written";
    case kExtractTooLong:
      return "the payload decompresses to more than the item's size";
  }
  return "unknown";
}

// The size is given even after a failed extraction, to show how far it came. An item with result
// 0, 90 of 100 bytes and no checksum check reads: part 0 item 2 "a.txt": size 90 (expected 100).
std::string FaultText(const ItemCheck& c) {
  std::string s = "part " + std::to_string(c.ref.part) + " item " + std::to_string(c.ref.index) + " \"" +
                  Printable(c.name) + "\": ";
  if (c.result != 0) {
    s += "extraction failed with result " + std::to_string(c.result) + " (" + ResultText(c.result) + ")";
    if (!c.missingVolume.empty()) s += " at the volume file '" + c.missingVolume + "'";
    s += ", decompressDetail " + Hex(c.detail, 4) + "; ";
  }
  s += "size " + std::to_string(c.size) + " (expected " + std::to_string(c.expectedSize) + ")";
  if (c.checksumChecked) s += ", checksum " + Hex(c.checksum, 8) + " (expected " + Hex(c.expectedChecksum, 8) + ")";
  return s;
}

// The volume files the payload area needs, beside the setup file: each present and holding its volumeSize.
std::vector<VolumeCheck> CheckVolumes(const std::string& path, uint64_t needed, uint32_t* volume0Size,
                                      uint64_t* volume0Held) {
  // Works on the files directly, apart from the session's source, so the volumes are judged even
  // where no extraction gets to them. The result leaves out volume 0, which is reported through
  // the two pointers.
  std::vector<VolumeCheck> volumes;
  std::error_code ec;
  uint64_t fileSize = fs::file_size(path, ec);
  // The payload bytes start behind the four-byte size field.
  uint64_t start = uint64_t{state.firstVolumeStart} + 4;
  uint64_t base = 0;
  {
    std::ifstream f(path, std::ios::binary);
    uint8_t b[4] = {};
    f.seekg(static_cast<std::streamoff>(state.firstVolumeStart));
    f.read(reinterpret_cast<char*>(b), 4);
    base = *volume0Size = le32(b);
  }
  *volume0Held = fileSize > start ? std::min<uint64_t>(fileSize - start, base) : 0;
  // The needed end is an offset in the joined payload area. With 1000 bytes in volume 0, 800 in
  // each further one and 2300 needed, the base runs 1000, 1800, 2600 and two volume files are
  // listed.
  for (int n = 1; base < needed; ++n) {
    VolumeCheck v;
    v.name = writer::VolumeFileName(path, n);
    // symlink_status looks at the link itself, so a link to nothing counts as special and not as
    // missing; a link to a regular file passes, as is_regular_file follows it.
    v.special = fs::exists(fs::symlink_status(v.name, ec)) && !fs::is_regular_file(v.name, ec);
    std::ifstream f;
    if (!v.special) f.open(v.name, std::ios::binary);
    uint8_t b[4] = {};
    // For a special file the stream was never opened, so the read fails and present stays false.
    if (f && f.read(reinterpret_cast<char*>(b), 4)) {
      v.present = true;
      v.declared = le32(b);
      uint64_t size = fs::file_size(v.name, ec);
      // Capped at the declared size, so bytes behind the payload do not count: with 500 declared,
      // a file of 604 bytes holds 500 and one of 304 holds 300.
      v.held = ec || size < 4 ? 0 : std::min<uint64_t>(size - 4, v.declared);
    }
    volumes.push_back(v);
    if (!v.present || v.declared == 0) break;  // an empty volume would never bring the end nearer
    base += v.declared;
  }
  return volumes;
}

}  // namespace

int RunVerify(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
  SetupSession session;
  if (!OpenForCommand(session, "verify", path, json, out, err)) return 1;

  // One check per item with a payload; items that share a payload share one decompression.
  std::vector<ItemCheck> checks;
  uint64_t needed = 0;
  for (const ItemRef& ref : session.AllItems()) {
    if (!HasPayload(ref.record)) continue;
    ItemCheck c{ref,
                AnsiToUtf8(ItemString(ref.record, 0)),
                item::payloadOffset(ref.record),
                item::payloadLength(ref.record),
                item::fileSize(ref.record),
                item::fileChecksum(ref.record),
                // The uninstaller's payload is completed at install time; its checksum is never checked.
                (item::itemStatus(ref.record) & item::kUninstallerItem) == 0,
                0,
                0,
                0,
                0,
                {}};
    // An empty payload still needs the byte at its offset, so that the volume it points into is
    // checked: offset 1000 and length 0 give 1001. The sum is made in 64 bits because offset plus
    // length can pass 32.
    needed = std::max<uint64_t>(needed, uint64_t{c.offset} + std::max<uint32_t>(c.length, 1));
    checks.push_back(c);
  }
  uint64_t volume0Held = 0;
  uint32_t volume0Size = 0;
  std::vector<VolumeCheck> volumes = CheckVolumes(path, needed, &volume0Size, &volume0Held);

  // Extraction follows ascending offsets, since Seek has to start again from the setup file for an
  // offset behind the current volume. Only the indices are sorted; checks keeps archive order for
  // the report.
  std::vector<size_t> order(checks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return checks[a].offset < checks[b].offset; });
  // Maps a payload, by offset and length, to the check that decompressed it. Items that share it
  // copy the outcome, and ok() still compares that with each item's own expected size and
  // checksum.
  std::map<std::tuple<uint32_t, uint32_t>, size_t> done;
  File sink = CreateNewFile("/dev/null");
  if (!IsValidFile(sink)) {
    err << "kestrin verify: " << path << ": cannot open /dev/null for the discarded output\n";
    return 1;
  }
  for (size_t i : order) {
    ItemCheck& c = checks[i];
    auto key = std::make_tuple(c.offset, c.length);
    auto it = done.find(key);
    if (it != done.end()) {
      const ItemCheck& first = checks[it->second];
      c.result = first.result;
      c.size = first.size;
      c.checksum = first.checksum;
      c.detail = first.detail;
      c.missingVolume = first.missingVolume;
      continue;
    }
    state.failedPath[0] = 0;
    c.result = session.Extract(c.ref.record, sink, &c.size, &c.checksum);
    c.detail = state.decompressDetail;
    // A read error inside an open volume also gives 3; the closed source tells that a volume could
    // not be opened, and volumePath then names it.
    if (c.result == 3 && !IsValidFile(state.payloadSource)) c.missingVolume = state.volumePath;
    done[key] = i;
  }
  CloseFile(sink);

  // Decides the exit code and the "ok" of the JSON report, so whatever should make the command
  // fail has to be added here.
  std::vector<std::string> faults;
  if (volume0Held < volume0Size)
    faults.push_back("the setup file holds " + std::to_string(volume0Held) + " of the " + std::to_string(volume0Size) +
                     " payload bytes it declares");
  for (const VolumeCheck& v : volumes) {
    // Tested before present, which is false for a special file too; otherwise a pipe or folder
    // would be reported as missing.
    if (v.special)
      faults.push_back("the volume file '" + v.name + "' is not a regular file");
    else if (!v.present)
      faults.push_back("the volume file '" + v.name + "' is missing");
    else if (v.held < v.declared)
      faults.push_back("the volume file '" + v.name + "' holds " + std::to_string(v.held) + " of the " +
                       std::to_string(v.declared) + " payload bytes it declares");
  }
  size_t itemFaults = 0;
  // A name that leaves its folder would install outside it, and one with a control character cannot be made
  // on Windows (extract refuses both).
  for (const ItemRef& ref : session.AllItems()) {
    // This pass covers items without a payload as well, since folders and files beside the setup
    // program also have target names.
    uint32_t folder = item::targetFolder(ref.record);
    std::string why;
    // What setup.exe refuses at load as well: a device name or a stream in any folder.
    if (ExtractPath(ItemString(ref.record, 0), folder, folder == item::kFolderMacro ? ItemString(ref.record, 9) : "",
                    &why) &&
        !IsContainedItemName(ItemString(ref.record, 0)))
      why =
          "the target name names a device or a stream, or leaves its folder (setup.exe refuses the file as "
          "invalid data)";
    if (!why.empty()) {
      faults.push_back("part " + std::to_string(ref.part) + " item " + std::to_string(ref.index) + " \"" +
                       Printable(AnsiToUtf8(ItemString(ref.record, 0))) + "\": " + Printable(why));
      ++itemFaults;
    }
  }
  for (const ItemCheck& c : checks)
    if (!c.ok()) {
      faults.push_back(FaultText(c));
      ++itemFaults;
    }
  // Distinct payloads, not items: five items that share two payloads are reported as "5 items, 2
  // payloads".
  size_t payloads = done.size();

  if (json) {
    Json j = Json::Object();
    j.Set("file", path);
    Json vols = Json::Array();
    for (const VolumeCheck& v : volumes)
      vols.Push(Json::Object()
                    .Set("file", v.name)
                    .Set("present", v.present)
                    .Set("volumeSize", v.declared)
                    .Set("bytesHeld", v.held));
    j.Set("volumes", std::move(vols));
    Json items = Json::Array();
    for (const ItemCheck& c : checks) {
      Json o = Json::Object();
      o.Set("part", c.ref.part).Set("index", c.ref.index).Set("name", c.name);
      o.Set("payloadOffset", c.offset).Set("payloadLength", c.length);
      o.Set("expectedSize", c.expectedSize).Set("size", c.size);
      // Null marks a checksum that is not compared, so a reader of the report does not take a
      // difference from "checksum" for a fault.
      o.Set("expectedChecksum", c.checksumChecked ? Json(c.expectedChecksum) : Json(nullptr));
      o.Set("checksum", c.checksum).Set("result", c.result).Set("decompressDetail", c.detail);
      if (!c.missingVolume.empty()) o.Set("volume", c.missingVolume);
      o.Set("ok", c.ok());
      items.Push(std::move(o));
    }
    j.Set("items", std::move(items));
    j.Set("faults", Json::ArrayOf(faults));
    j.Set("ok", faults.empty());
    j.Write(out);
    out << "\n";
  } else {
    for (const std::string& f : faults) out << "FAULT " << f << "\n";
    out << path << ": " << Count(checks.size(), "item") << ", " << Count(payloads, "payload") << ", "
        << Count(volumes.size(), "volume file") << ": ";
    if (faults.empty())
      out << "all payloads decompress to their sizes and checksums\n";
    else
      out << Count(faults.size(), "fault") << " (" << Count(itemFaults, "item") << ")\n";
  }
  // Flushed before the faults go to err, so the report comes first when both streams end up in one
  // place.
  out.flush();
  for (const std::string& f : faults) err << "kestrin verify: " << path << ": " << f << "\n";
  return faults.empty() ? 0 : 1;
}

}  // namespace kestrin::builder
