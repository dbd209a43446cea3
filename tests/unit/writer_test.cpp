#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "tests/unit/fixtures.h"

namespace kestrin {
namespace {

using test::Bytes;
using test::TempDir;
using writer::ArchiveWriter;
using writer::Method;
using writer::PayloadRef;
using writer::SetupFiles;
using writer::VolumeSplit;

// Half compressible text, half noise, so the streams are neither tiny nor incompressible.
Bytes Content(uint32_t seed, size_t size) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = i % 2048 < 1024 ? static_cast<uint8_t>('a' + (i / 7) % 26) : rng() & 0xFF;
  return b;
}

struct Sample {
  ArchiveWriter writer = test::SampleArchive();
  std::vector<Bytes> contents;
  std::vector<PayloadRef> refs;
  Sample() {
    const Method methods[3] = {Method::Zlib, Method::Bzip2, Method::Zlib};
    for (uint32_t i = 0; i < 3; ++i) {
      contents.push_back(Content(i + 1, 20000 + 5000 * i));
      refs.push_back(writer.AddPayload(contents.back(), methods[i]));
    }
  }
};

TEST(VolumeFileName, ReplacesTheExtensionOfTheFileName) {
  struct Case {
    std::string setup;
    int number;
    std::string volume;
  } cases[] = {
      {"dir/setup.exe", 1, "dir/setup.D01"},
      {"setup.exe", 2, "setup.D02"},
      {"C:\\Out\\Setup.EXE", 10, "C:\\Out\\Setup.D10"},
      {"a/b.c.exe", 3, "a/b.c.D03"},
      {"dist.v2/setup", 1, "dist.v2/setup.D01"},
      {"dist.v2\\setup", 4, "dist.v2\\setup.D04"},
      {"setup.exe", 123, "setup.D123"},
  };
  for (const Case& c : cases) EXPECT_EQ(writer::VolumeFileName(c.setup, c.number), c.volume) << c.setup;
  EXPECT_THROW(writer::VolumeFileName("setup.exe", 0), std::runtime_error);
}

struct Layout {
  std::vector<uint32_t> sizes;  // payload bytes of volume 0, 1, ... as their headers give them
  Bytes area;                   // the payload area put back together
};

// Reads the split files back, checking each header against its file; the records in front of the
// payload area must be those of the unsplit file.
Layout ReadLayout(const SetupFiles& files, const Bytes& unsplit, uint64_t total) {
  Layout l;
  const size_t header = unsplit.size() - total - 12;
  const Bytes& setup = files.setup;
  EXPECT_GE(setup.size(), header + 12);
  if (setup.size() < header + 12) return l;
  EXPECT_TRUE(std::equal(unsplit.begin(), unsplit.begin() + header, setup.begin()));
  EXPECT_EQ(le16(setup.data() + header), kTagPayloadArea);
  EXPECT_EQ(le16(setup.data() + header + 2), 0);
  const uint32_t size0 = le32(setup.data() + header + 8);
  EXPECT_EQ(le32(setup.data() + header + 4), size0);  // payloadLength counts volume 0 as well
  EXPECT_EQ(setup.size(), header + 12 + size0);
  l.sizes.push_back(size0);
  l.area.assign(setup.begin() + header + 12, setup.end());
  for (const Bytes& v : files.volumes) {
    EXPECT_GE(v.size(), 4u);
    if (v.size() < 4) break;
    l.sizes.push_back(le32(v.data()));
    EXPECT_EQ(v.size(), 4u + l.sizes.back()) << "volume " << l.sizes.size() - 1;
    l.area.insert(l.area.end(), v.begin() + 4, v.end());
  }
  return l;
}

TEST(WriterVolumes, GivenSizesSplitThePayloadAreaAndTheRestFormsTheLastVolume) {
  Sample s;
  const Bytes unsplit = s.writer.Finish();
  const uint32_t total = static_cast<uint32_t>(s.writer.payloadSize());
  const Bytes area(unsplit.end() - total, unsplit.end());
  // Volume 0 ends 7 bytes into the second payload; an empty volume and a 13-byte one lie inside it.
  const uint32_t first = s.refs[1].offset + 7;
  Layout l = ReadLayout(s.writer.Finish(VolumeSplit{{first, 0, 13}, 0}), unsplit, total);
  EXPECT_EQ(l.sizes, (std::vector<uint32_t>{first, 0, 13, total - first - 13}));
  EXPECT_EQ(l.area, area);

  // Sizes that name the whole area exactly: no volume files, the file of the plain Finish.
  SetupFiles one = s.writer.Finish(VolumeSplit{{total}, 0});
  EXPECT_EQ(one.setup, unsplit);
  EXPECT_TRUE(one.volumes.empty());
  EXPECT_EQ(s.writer.Finish(VolumeSplit{}).setup, unsplit);
  EXPECT_EQ(s.writer.Finish(VolumeSplit{{first, total - first}, 0}).volumes.size(), 1u);

  EXPECT_THROW(s.writer.Finish(VolumeSplit{{total - 10, 11}, 0}), std::runtime_error);
}

TEST(WriterVolumes, AMaximumFileSizeFillsEveryFileButTheLast) {
  Sample s;
  uint64_t head = s.writer.Finish().size() - s.writer.payloadSize();
  // For the case that fills the last volume exactly: head + total must be even.
  if ((head + s.writer.payloadSize()) % 2) s.writer.AddStoredPayload(Bytes{1}, 0, 0);
  const Bytes unsplit = s.writer.Finish();
  const uint64_t total = s.writer.payloadSize();
  const Bytes area(unsplit.end() - static_cast<ptrdiff_t>(total), unsplit.end());
  struct Case {
    uint64_t maxFileSize;
    size_t files;
  } cases[] = {
      {head + 4000, (total - 4000 + (head + 3996) - 1) / (head + 3996) + 1},
      {(total + head + 4) / 2, 2},  // setup file and one volume, both exactly full
      {unsplit.size(), 1},
      {unsplit.size() - 1, 2},  // one payload byte in a volume of its own
      {head + 1, 0},            // filled in below: many small volumes
  };
  for (Case& c : cases) {
    if (c.files == 0) c.files = (total - 1 + (head - 3) - 1) / (head - 3) + 1;
    SetupFiles files = s.writer.Finish(VolumeSplit{{}, c.maxFileSize});
    Layout l = ReadLayout(files, unsplit, total);
    EXPECT_EQ(l.area, area) << "max " << c.maxFileSize;
    ASSERT_EQ(files.volumes.size() + 1, c.files) << "max " << c.maxFileSize;
    const Bytes& last = files.volumes.empty() ? files.setup : files.volumes.back();
    EXPECT_LE(last.size(), c.maxFileSize);
    EXPECT_GT(l.sizes.back(), 0u) << "no empty volume at the end";
    if (!files.volumes.empty()) {
      EXPECT_EQ(files.setup.size(), c.maxFileSize);
    }
    for (size_t v = 0; v + 1 < files.volumes.size(); ++v) EXPECT_EQ(files.volumes[v].size(), c.maxFileSize);
  }
  EXPECT_EQ(s.writer.Finish(VolumeSplit{{}, (total + head + 4) / 2}).volumes.back().size(), (total + head + 4) / 2);
  EXPECT_THROW(s.writer.Finish(VolumeSplit{{}, head}), std::runtime_error);
}

// ---- Reading back through the reader ---------------------------------------------------------------

std::string volumeBasePath;  // the setup file whose volumes the hook opens
int opened;

// What the install run does when a read runs past the current volume: the next file, positioned at
// its first payload byte.
File OpenVolumeFile() {
  CloseFile(state.payloadSource);
  state.payloadSource = KESTRIN_INVALID_FILE;
  ++state.volumeNumber;
  state.volumeBase += state.volumeSize;
  File f = OpenFile(writer::VolumeFileName(volumeBasePath, state.volumeNumber).c_str(), kOpenRead);
  if (!IsValidFile(f)) return f;
  uint8_t size[4];
  if (ReadExact(f, size, 4) != 0) {
    CloseFile(f);
    return KESTRIN_INVALID_FILE;
  }
  ++opened;
  state.volumeSize = state.volumeRemaining = le32(size);
  state.payloadSource = f;
  return f;
}

TEST(WriterVolumes, PayloadsCrossingVolumeBoundariesReadBackThroughTheReader) {
  Sample s;
  const uint32_t first = s.refs[1].offset + 7;
  SetupFiles files = s.writer.Finish(VolumeSplit{{first, 0, 13}, 0});
  TempDir dir;
  const std::string setup = dir.Write("setup.exe", files.setup);
  for (size_t v = 0; v < files.volumes.size(); ++v)
    dir.Write(writer::VolumeFileName("setup.exe", static_cast<int>(v + 1)), files.volumes[v]);
  ASSERT_TRUE(test::LoadFrom(setup));  // complete: the setup file holds all of volume 0
  EXPECT_EQ(state.volumeSize, first);
  EXPECT_EQ(state.payloadDataStart + first, files.setup.size());

  volumeBasePath = setup;
  opened = 0;
  readerHooks = {OpenVolumeFile, nullptr};
  state.payloadSource = OpenFile(setup.c_str(), kOpenRead);
  ASSERT_TRUE(IsValidFile(state.payloadSource));
  SeekFromStart(state.payloadSource, state.payloadDataStart);
  File source = state.payloadSource;
  // The payloads one after another, as an install run reads them.
  for (size_t i = 0; i < s.refs.size(); ++i) {
    Bytes out(s.refs[i].size);
    EXPECT_EQ(DecompressRecord(out.data(), source, s.refs[i].size, s.refs[i].length), 0) << "payload " << i;
    EXPECT_EQ(out, s.contents[i]) << "payload " << i;
    EXPECT_EQ(FileChecksum(out.data(), out.size()), s.refs[i].checksum);
  }
  EXPECT_EQ(opened, 3);
  EXPECT_EQ(state.volumeRemaining, 0u);  // the last payload ends where the last volume does
  EXPECT_EQ(state.volumeBase + state.volumeSize, s.writer.payloadSize());
  CloseFile(source);
  state.payloadSource = KESTRIN_INVALID_FILE;
  readerHooks = {};
  FreeArchive();
}

}  // namespace
}  // namespace kestrin
