/*
 * Builds setup archives in memory with the writer, damages some of them, loads them through the
 * real reader and compares the global state with what was put in. Most tests go from writer to
 * bytes to a file in a temporary folder to the loader, and then look at state and at the message
 * boxes recorded by the fake host. Since state and host are global, they have to be reset before a
 * load, and a loaded archive freed after it. Later tests skip the container and drive item
 * walking, checksums, decompression, record reading and the change of volumes more directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/items.h"
#include "archive/records.h"
#include "engine/messages.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"
#include "tests/unit/hostile_fixtures.h"

namespace kestrin {
namespace {

using test::Bytes;
using test::TempDir;
using writer::ArchiveWriter;
using writer::Method;

// Written out as literal bytes, so a marker changed in the reader makes the search tests fail. The
// search returns the offset just behind these six bytes, not the offset of the first one.
const uint8_t kMarker[6] = {0x77, 0x77, 0x67, 0x54, 0x29, 0x48};

// Takes exactly n bytes, so blocks without a terminator can be compared and embedded zeros count.
std::string Str(const uint8_t* p, uint32_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
// Adds no terminator: B("first") is five bytes. A record that is later read as a C string needs
// its zero in the argument.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- Marker search -------------------------------------------------------------------------------

struct MarkerCase {
  uint32_t position;  // where the marker starts
  uint32_t fileSize;
  bool found;
};
class MarkerSearch : public ::testing::TestWithParam<MarkerCase> {};

// The rest of the file is zeros, so the planted marker is the only possible hit. A hit at 1020
// must give 1026, and a miss gives 0. The marker has to fit in the file, that is position + 6 <=
// fileSize, or the copy runs past the buffer.
TEST_P(MarkerSearch, AcceptsOnlyMarkersInsideTheSearchedSpan) {
  TempDir dir;
  Bytes file(GetParam().fileSize, 0);
  std::memcpy(file.data() + GetParam().position, kMarker, 6);
  host::Reset();
  ResetSetupState();
  File f = OpenFile(dir.Write("f.bin", file).c_str(), kOpenRead);
  ASSERT_TRUE(IsValidFile(f));
  EXPECT_EQ(FindArchiveMarker(f), GetParam().found ? GetParam().position + 6 : 0u);
  CloseFile(f);
  FreeArchive();
}

// The cases sit on both sides of each bound: 1020 is the first accepted start and 1019 is one too
// early. 199994 is the last, because its marker ends at 200000, while 199995 is refused although
// the file goes on to 250000. In the 2000-byte file the marker ends exactly at the end of the
// file.
INSTANTIATE_TEST_SUITE_P(Bounds, MarkerSearch,
                         ::testing::Values(MarkerCase{1020, 2000, true}, MarkerCase{1019, 2000, false},
                                           MarkerCase{1012, 2000, false}, MarkerCase{199994, 250000, true},
                                           MarkerCase{199995, 250000, false}, MarkerCase{1994, 2000, true},
                                           MarkerCase{139264, 140000, true}));

// The marker at 3000 is copied in first, so position in the file decides and not the order of
// writing: 2000 + 6 = 2006.
TEST(MarkerSearchOrder, FirstMarkerWins) {
  TempDir dir;
  Bytes file(5000, 0);
  std::memcpy(file.data() + 3000, kMarker, 6);
  std::memcpy(file.data() + 2000, kMarker, 6);
  host::Reset();
  ResetSetupState();
  File f = OpenFile(dir.Write("f.bin", file).c_str(), kOpenRead);
  EXPECT_EQ(FindArchiveMarker(f), 2006u);
  CloseFile(f);
  FreeArchive();
}

// Ties the writer to the bounds of the search. A 100-byte stub still gets its marker at 1020, and
// a stub of 199994 bytes is the largest that works.
TEST(Writer, PlacesTheMarkerWhereTheReaderLooks) {
  ArchiveWriter small = test::SampleArchive();
  small.SetStub(test::FakeStub(100));
  EXPECT_EQ(small.MarkerOffset(), 1020u);
  ArchiveWriter big = test::SampleArchive();
  big.SetStub(test::FakeStub(200000 - 6));
  EXPECT_EQ(big.MarkerOffset(), 199994u);
  EXPECT_NO_THROW(big.Finish());
  // One byte more puts the marker at 199995, where the search no longer accepts it, so the writer
  // has to refuse instead of producing a file that cannot be loaded.
  big.SetStub(test::FakeStub(200000 - 5));
  EXPECT_THROW(big.Finish(), std::runtime_error);
  // A stub that itself contains the marker inside the searched span would be found before the real
  // one, since the first marker wins.
  Bytes stub = test::FakeStub(3000);
  std::memcpy(stub.data() + 1500, kMarker, 6);
  big.SetStub(stub);
  EXPECT_THROW(big.Finish(), std::runtime_error);
}

// ---- Loading -------------------------------------------------------------------------------------

class Load : public ::testing::Test {
 protected:
  TempDir dir;
  // The name is the same each time, so a second load in one test replaces the file of the first.
  bool LoadBytes(const Bytes& file) { return test::LoadFrom(dir.Write("setup.exe", file)); }
  bool LoadArchiveOf(const ArchiveWriter& w) { return LoadBytes(w.Finish()); }
  // Runs after refused loads too, because a load can fail after some records have already been
  // read into memory.
  void TearDown() override { FreeArchive(); }
};

// Records of each kind go in with a mix of stored, zlib and bzip2 bodies, and each is checked
// through the state field it ends up in.
TEST_F(Load, ReadsEveryRecordKindWithBothMethods) {
  ArchiveWriter w;
  w.SetStub(test::FakeStub());
  writer::Settings s;
  // Only template 3 is set, so the others must come out as null pointers, as checked for template
  // 0.
  s.pageTemplates[3] = B("directory-template");
  w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(s), Method::Bzip2);
  w.AddRecord(kTagBitmapSet, B("bitmaps"), Method::Zlib);
  // The explicit length 6 keeps the zero in the record. Without it the string comparison below
  // would read past the five letters.
  w.AddRecord(kTagBackgroundTitle, B(std::string("Title\0", 6)), Method::Stored);
  w.AddRecord(kTagTitleStyle, B("style"), Method::Bzip2);
  w.AddRecord(kTagUninstallerImage, Bytes(5000, 'U'), Method::Zlib);
  w.AddRecord(0x1500, B("unknown tag, passed over"), Method::Stored);
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()), Method::Zlib);
  w.AddRecord(kTagRegistryList, writer::BuildRegistryList({{0x80000002, "Software\\X"}}), Method::Stored);
  w.AddRecord(kTagItemList, writer::BuildItemList({}), Method::Bzip2);
  w.AddPayload(Bytes(100, 'p'));
  ASSERT_TRUE(LoadArchiveOf(w));
  EXPECT_EQ(Str(state.bitmapSet, state.bitmapSetSize), "bitmaps");
  EXPECT_STREQ(reinterpret_cast<char*>(state.backgroundTitle), "Title");
  EXPECT_EQ(Str(state.titleStyle, state.titleStyleSize), "style");
  EXPECT_EQ(state.uninstallerImageSize, 5000u);
  // The last byte shows that the whole image was decompressed and not only its beginning.
  EXPECT_EQ(state.uninstallerImage[4999], 'U');
  EXPECT_EQ(state.partCount, 1);
  // The sum is 48; its last term is the ten characters of "Software\X".
  EXPECT_EQ(state.registryListSizes[0], 8u + 12u + 8u + 4u + 4u + 2u + 10u);
  // The template is compared by length, 18 characters, because no terminator was written with it.
  EXPECT_EQ(Str(state.pageTemplates[3], 18), "directory-template");
  EXPECT_EQ(state.pageTemplates[0], nullptr);
  // Loading consumes nothing of the payload area, so all of the volume is still to be read. The
  // payload data starts four bytes into the volume.
  EXPECT_EQ(state.volumeSize, state.volumeRemaining);
  EXPECT_EQ(state.payloadDataStart, state.firstVolumeStart + 4);
  EXPECT_FALSE(state.silentMode);
  EXPECT_FALSE(state.previewMode);
  // 0xFFFF is the page value when the archive holds no preview record.
  EXPECT_EQ(state.previewPage, 0xFFFF);
  EXPECT_STREQ(state.currentFolder, "C:\\Program Files\\Sample");
}

// The second half repeats the load by hand, because showWizard must be set after the state is
// reset and before the archive is read. The file written by the first load is still in the folder
// and is used again.
TEST_F(Load, TakesTheSilentFlagUnlessTheWizardIsAskedFor) {
  ArchiveWriter w = test::SampleArchive(true);
  ASSERT_TRUE(LoadArchiveOf(w));
  EXPECT_TRUE(state.silentMode);
  // The blocks are released before the state that points to them is reset.
  FreeArchive();
  host::Reset();
  ResetSetupState();
  state.showWizard = true;
  CopyText(state.archivePath, (dir.path + "/setup.exe").c_str(), kPathCapacity);
  ASSERT_TRUE(LoadSetupArchive());
  EXPECT_FALSE(state.silentMode);
  // The override also clears the bit in the loaded settings block, so code that reads the flags
  // there agrees with silentMode.
  EXPECT_EQ(settings::windowFlags(state.settings) & settings::kSilentInstall, 0u);
}

// An empty part record must not count as a second part, and an empty record marked compressed must
// not be refused for lacking its size field. A compressed record with a few bytes but no full size
// field is refused instead, as a case further down shows.
TEST_F(Load, PassesOverEmptyRecordsOfAnyTag) {
  ArchiveWriter w = test::SampleArchive();
  w.AddRawRecord(kTagPartRecord, 0, Bytes{});
  w.AddRawRecord(kTagSetupSettings, kRecordCompressed, Bytes{});
  ASSERT_TRUE(LoadArchiveOf(w));
  EXPECT_EQ(state.partCount, 1);
}

TEST_F(Load, CompressedRecordWithoutStreamIsReadAsZeros) {
  ArchiveWriter w = test::SampleArchive();
  // The body is the declared size 16 in little-endian order and the method byte, with no stream
  // behind it.
  w.AddRawRecord(kTagTitleStyle, kRecordCompressed, Bytes{16, 0, 0, 0, kMethodZlib});
  ASSERT_TRUE(LoadArchiveOf(w));
  EXPECT_EQ(state.titleStyleSize, 16u);
  EXPECT_EQ(Bytes(state.titleStyle, state.titleStyle + 16), Bytes(16, 0));
}

// A record may not declare more than its method can make of its stream, nor may all records together
// pass the cap: refused as invalid data before any memory is taken, by every reader.
TEST_F(Load, RecordSizesAreBoundedByTheirStreamAndInTotal) {
  // This compresses to a short stream, which can account for 2000 or 4000 declared bytes but not
  // for 1 GiB.
  const Bytes content(2000, 'x');
  struct Case {
    const char* what;
    uint32_t declared;
    Method method;
    bool loads;
  } cases[] = {
      {"zlib, true size", 2000, Method::Zlib, true},
      {"zlib, 1 GiB behind a short stream", 1u << 30, Method::Zlib, false},
      {"bzip2, 1 GiB behind a short stream", 1u << 30, Method::Bzip2, false},
      {"zlib, a little more than the stream holds: zero-filled", 4000, Method::Zlib, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchiveWriter w = test::SampleArchive();
    w.AddRawRecord(kTagTitleStyle, kRecordCompressed,
                   test::hostile::OversizedRecordPayload(c.declared, c.method, content));
    EXPECT_EQ(LoadArchiveOf(w), c.loads);
    // A refused record must leave no block behind.
    if (!c.loads) {
      EXPECT_EQ(state.titleStyle, nullptr);
    }
  }
  // Many records, each within its ratio, together far past the cap: bzip2 of a few hundred bytes may
  // declare 100 MiB.
  Bytes noise(300);
  // A fixed seed gives the same noise on every run. The unsigned product wraps, and the top byte
  // of each step is used: the first step gives 3429651764, so the first byte is 204. Noise hardly
  // compresses, which keeps the stream long enough for the declared 100 MiB to pass the ratio
  // check.
  uint32_t x = 7;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  ArchiveWriter many = test::SampleArchive();
  for (int i = 0; i < 4; ++i)
    many.AddRawRecord(kTagTitleStyle, kRecordCompressed,
                      test::hostile::OversizedRecordPayload(100u << 20, Method::Bzip2, noise));
  EXPECT_FALSE(LoadArchiveOf(many));
  // The first one is read; the second would pass the cap.
  EXPECT_GE(state.loadedRecordBytes, 100u << 20);
  // The total is 100 MiB plus the small records before it. Staying below 101 MiB shows that the
  // second large record was refused before its size was added.
  EXPECT_LT(state.loadedRecordBytes, 101u << 20);
}

// The header claims nearly 2 GiB while eight bytes follow. A stored record has no ratio to check,
// so its length is held against the file.
TEST_F(Load, StoredRecordLongerThanTheFileIsNotAllocated) {
  ArchiveWriter w = test::SampleArchive();
  w.AddRawRecord(kTagTitleStyle, 0, 0x7FFFFFF0u, Bytes(8, 1));
  EXPECT_FALSE(LoadArchiveOf(w));
  EXPECT_EQ(state.titleStyle, nullptr);
}

// The size must be replaced together with the pointer; with the old size the comparison would see
// only "secon".
TEST_F(Load, ALaterRecordOfTheSameTagReplacesTheEarlier) {
  ArchiveWriter w = test::SampleArchive();
  w.AddRecord(kTagBitmapSet, B("first"));
  w.AddRecord(kTagBitmapSet, B("second"));
  ASSERT_TRUE(LoadArchiveOf(w));
  EXPECT_EQ(Str(state.bitmapSet, state.bitmapSetSize), "second");
}

// Neither file provides a part, and the text of the notice comes from a part's strings, so the
// failure has to stay silent.
TEST_F(Load, FileThatIsNotASetupFileFails) {
  EXPECT_FALSE(LoadBytes(test::FakeStub(50000)));
  EXPECT_FALSE(test::LoadFrom(dir.path + "/missing.exe"));
  EXPECT_TRUE(host::machine().messageBoxes.empty());
}

// Archives that break the container's rules: every one is refused without a message, never a crash.
struct BadArchive {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; whatever they
  // need they build themselves.
  void (*build)(ArchiveWriter&);
};
class RefusedArchive : public ::testing::TestWithParam<BadArchive> {};

// Valid settings go in first and the case then adds its own records, so each case only has to
// spell out what is wrong. A non-silent archive is used, so the missing message is not due to the
// silent flag.
TEST_P(RefusedArchive, LoadFailsWithoutAMessage) {
  TempDir dir;
  ArchiveWriter w;
  w.SetStub(test::FakeStub());
  w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings({}));
  GetParam().build(w);
  EXPECT_FALSE(test::LoadFrom(dir.Write("setup.exe", w.Finish())));
  EXPECT_TRUE(host::machine().messageBoxes.empty());
  FreeArchive();
}

// Callers add further flags with |= so that the operating system mask set here stays in place.
writer::Item PlainItem(const std::string& name) {
  writer::Item it;
  it.itemFlags = item::kOsMask;
  it.strings[0] = name;
  return it;
}

// Most cases also add a valid part, because an archive without one is refused anyway, as NoPart
// shows, and the defect under test would then prove nothing.
INSTANTIATE_TEST_SUITE_P(
    Container, RefusedArchive,
    ::testing::Values(
        BadArchive{"NoPart", [](ArchiveWriter&) {}},
        BadArchive{"ItemListBeforeAnyPart",
                   [](ArchiveWriter& w) {
                     // The part follows the list, so the order of the two is the only thing wrong.
                     w.AddRecord(kTagItemList, writer::BuildItemList({}));
                     w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
                   }},
        BadArchive{"RegistryListBeforeAnyPart",
                   [](ArchiveWriter& w) {
                     w.AddRecord(kTagRegistryList, B("x"));
                     w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
                   }},
        BadArchive{"SeventeenParts",
                   [](ArchiveWriter& w) {
                     // Each part is valid by itself, so only their number can cause the refusal.
                     for (int i = 0; i < 17; ++i)
                       w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
                   }},
        BadArchive{"StartPartBeyondTheParts",
                   [](ArchiveWriter& w) {
                     w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
                     // The only part has index 0, so start part 1 points one beyond the last.
                     w.AddRecord(kTagPreviewRecord, writer::BuildPreviewRecord(0xFFFF, 1), Method::Stored);
                   }},
        BadArchive{"UnknownCompressionMethod",
                   [](ArchiveWriter& w) {
                     w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
                     // The size field says 4 and the method byte is 3, which is neither zlib (1)
                     // nor a method the reader knows.
                     w.AddRawRecord(kTagBitmapSet, kRecordCompressed, Bytes{4, 0, 0, 0, 3, 1, 2, 3, 4});
                   }},
        BadArchive{"CompressedRecordTooShortForItsSize",
                   [](ArchiveWriter& w) {
                     w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
                     // Two bytes cannot hold the four-byte size and the method byte.
                     w.AddRawRecord(kTagBitmapSet, kRecordCompressed, Bytes{4, 0});
                   }},
        BadArchive{"CorruptZlibStream",
                   [](ArchiveWriter& w) {
                     w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
                     // The stream starts with a valid zlib header, 0x78 0x9c, but 0xff then
                     // selects the reserved deflate block type, so the error appears only once
                     // decoding has begun.
                     w.AddRawRecord(kTagBitmapSet, kRecordCompressed, Bytes{4, 0, 0, 0, 1, 0x78, 0x9c, 0xff, 0xff});
                   }},
        BadArchive{"PartTextOutsideTheRecord",
                   [](ArchiveWriter& w) {
                     Bytes p = writer::BuildPartRecord(test::SamplePart());
                     // The offset of the display name is moved to ten bytes behind the end of the
                     // record.
                     put32(p.data() + part::kDisplayName, static_cast<uint32_t>(p.size()) + 10);
                     w.AddRecord(kTagPartRecord, p);
                   }},
        BadArchive{"StringGroupRunningPastTheRecord",
                   [](ArchiveWriter& w) {
                     Bytes p = writer::BuildPartRecord(test::SamplePart());
                     // The group offsets are four bytes each, so the one for group 7 is at 7 * 4 =
                     // 28 in the table. The 16-bit field at the start of that group is then
                     // overwritten with a value the record cannot satisfy.
                     uint32_t g7 = le32(p.data() + part::kStringGroups + 28);
                     put16(p.data() + g7, 60000);
                     w.AddRecord(kTagPartRecord, p);
                   }},
        BadArchive{"PartRecordTooSmall", [](ArchiveWriter& w) { w.AddRecord(kTagPartRecord, Bytes(50, 0)); }},
        BadArchive{"SettingsTemplateOutsideTheRecord",
                   [](ArchiveWriter& w) {
                     Bytes s = writer::BuildSetupSettings({});
                     // Page template offsets are relative to the settings record, which is far
                     // shorter than 100000 bytes.
                     put32(s.data() + settings::kPageTemplates, 100000);
                     w.AddRecord(kTagSetupSettings, s);
                     w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
                   }},
        BadArchive{"ScreenVariantCountBeyondTheTable",
                   [](ArchiveWriter& w) {
                     // The count says 9, but only one width and height pair, 1 by 1, follows it.
                     w.AddRecord(kTagScreenVariantTable, Bytes{9, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
                     w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
                   }},
        // A length that reaches past 4 GiB would wrap the next offset back into the stream.
        BadArchive{"RecordLengthPastFourGiB",
                   [](ArchiveWriter& w) {
                     w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart()));
                     // Added in 32 bits, 0xFFFFFFF8 is the same as stepping back 8 bytes.
                     w.AddRawRecord(0x1500, 0, 0xFFFFFFF8u, Bytes{});
                   }}),
    [](const ::testing::TestParamInfo<BadArchive>& i) { return std::string(i.param.name); });

// Item lists whose records or strings leave the block, or whose count does not match it.
struct BadList {
  const char* name;
  // Works on the finished list in place and may also shorten it.
  void (*mutate)(Bytes&);
};
class RefusedItemList : public ::testing::TestWithParam<BadList> {};

// The undamaged list has three records. The third uses a macro folder and so carries a tenth
// string, while the first two have nine.
TEST_P(RefusedItemList, MakesTheArchiveInvalid) {
  TempDir dir;
  ArchiveWriter w = test::SampleArchive();
  writer::Item ten = PlainItem("ten.txt");
  ten.targetFolder = item::kFolderMacro;
  ten.strings[9] = "#Windows#";
  Bytes list = writer::BuildItemList({PlainItem("a.txt"), PlainItem("b\\c.txt"), ten});
  GetParam().mutate(list);
  // A second part keeps the broken list from being the last record read.
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart("Second")));
  w.AddRecord(kTagItemList, list);
  EXPECT_FALSE(test::LoadFrom(dir.Write("setup.exe", w.Finish())));
  FreeArchive();
}

// The list starts with a four-byte count and its first record is at offset 4, led by its 16-bit
// size. For "a.txt" that size is 38 fixed bytes + 6 for the name + 8 empty strings = 52. The file
// times case claims a 24-byte block where only 14 bytes follow the fixed part, and size 20 is less
// than the fixed part alone.
INSTANTIATE_TEST_SUITE_P(
    Lists, RefusedItemList,
    ::testing::Values(BadList{"CountAboveTheRecords", [](Bytes& l) { put32(l.data(), 4); }},
                      BadList{"CountBelowTheRecords", [](Bytes& l) { put32(l.data(), 2); }},
                      BadList{"RecordRunningPastTheList", [](Bytes& l) { put16(l.data() + 4, 60000); }},
                      BadList{"RecordSmallerThanItsFixedPart", [](Bytes& l) { put16(l.data() + 4, 20); }},
                      BadList{"StringsNotEndedInsideTheRecord",
                              [](Bytes& l) { std::memset(l.data() + 4 + 38, 'x', le16(l.data() + 4) - 38); }},
                      BadList{"OptionalBlocksClaimedButMissing",
                              [](Bytes& l) { put32(l.data() + 4 + item::kItemFlags, item::kHasFileTimes); }},
                      BadList{"MacroFolderWithoutItsTenthString",
                              [](Bytes& l) {
                                // The first record is 52 bytes long, so the second starts at 4 +
                                // 52 = 56. It gets the macro folder without the tenth string that
                                // this folder requires.
                                uint32_t second = 4 + le16(l.data() + 4);
                                put32(l.data() + second + item::kTargetFolder, item::kFolderMacro);
                              }},
                      BadList{"TooShortForTheCount", [](Bytes& l) { l.resize(3); }}),
    [](const ::testing::TestParamInfo<BadList>& i) { return std::string(i.param.name); });

// An empty list leaves a valid pointer with count 0, while a part without a list has a null
// pointer. Code that walks the items must therefore go by the count.
TEST_F(Load, EmptyItemListAndPartWithoutListHaveNoItems) {
  ArchiveWriter w = test::SampleArchive();
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart("NoList")));
  ASSERT_TRUE(LoadArchiveOf(w));
  EXPECT_EQ(state.currentItemCount, 0u);
  EXPECT_NE(state.currentItems, nullptr);
  SelectPart(1);
  EXPECT_EQ(state.currentItemCount, 0u);
  EXPECT_EQ(state.currentItems, nullptr);
}

// ---- Completeness --------------------------------------------------------------------------------

class Completeness : public Load {
 protected:
  // Records and payloads are collected separately, so tests can still add records to the returned
  // writer although the payload is already in.
  ArchiveWriter WithPayload(bool silent, bool emptyMessage = false) {
    ArchiveWriter w;
    w.SetStub(test::FakeStub());
    writer::Settings s;
    if (silent) s.windowFlags = settings::kSilentInstall;
    w.AddRecord(kTagSetupSettings, writer::BuildSetupSettings(s));
    writer::Part p = test::SamplePart();
    // Only text 31 of group 7, the invalid data notice, is blanked; the group keeps its length and
    // the other texts their indices.
    if (emptyMessage) (*p.stringGroups[7])[31] = "";
    w.AddRecord(kTagPartRecord, writer::BuildPartRecord(p));
    w.AddPayload(Bytes(3000, 'z'), Method::Bzip2);
    return w;
  }
};

// A single missing byte is enough. By then the records have been read, so the notice takes its
// text from (7, 31) and its caption from (7, 0) of the selected part. No window exists yet, hence
// no owner.
TEST_F(Completeness, TruncatedPayloadAreaShowsTheInvalidDataMessage) {
  Bytes file = WithPayload(false).Finish();
  file.resize(file.size() - 1);
  EXPECT_FALSE(LoadBytes(file));
  ASSERT_EQ(host::machine().messageBoxes.size(), 1u);
  EXPECT_EQ(host::machine().messageBoxes[0].text, "This file contains invalid data.");
  EXPECT_EQ(host::machine().messageBoxes[0].caption, "Sample Install Program");
  EXPECT_EQ(host::machine().messageBoxes[0].type, 0x40u);
  EXPECT_FALSE(host::machine().messageBoxes[0].hadOwner);
  // Counted and selected before the check.
  EXPECT_EQ(state.partCount, 1);
  EXPECT_EQ(state.currentPart, 0);
}

// An item name that reaches outside its folder makes the whole archive invalid data: the notice (7, 31)
// when not silent, and false, so the run ends with -1 before anything is written.
TEST_F(Completeness, ItemNameLeavingItsFolderIsInvalidData) {
  for (const test::hostile::NameCase& c : test::hostile::EscapingNames()) {
    for (bool silent : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (silent ? ", silent" : ""));
      ArchiveWriter w = WithPayload(silent);
      // The good item comes first, so the check has to go through the list and not stop at its
      // first entry.
      writer::Item ok, bad;
      ok.strings[0] = "fine.txt";
      bad.strings[0] = c.name;
      bad.targetFolder = c.targetFolder;
      bad.itemFlags = c.extraFlags;
      w.AddRecord(kTagItemList, writer::BuildItemList({ok, bad}));
      EXPECT_FALSE(LoadBytes(w.Finish()));
      // The flag tells this refusal from a truncated payload area, which shows the same text.
      EXPECT_TRUE(state.escapingNames);
      // The exact count also requires that the messages of the previous round are gone when the
      // next load starts.
      ASSERT_EQ(host::machine().messageBoxes.size(), silent ? 0u : 1u);
      if (!silent) {
        EXPECT_EQ(host::machine().messageBoxes[0].text, "This file contains invalid data.");
      }
    }
  }
  // The counterpart: a backslash that leads into a subfolder is allowed, so separators as such are
  // not the reason for a refusal.
  ArchiveWriter w = WithPayload(false);
  writer::Item ok;
  ok.strings[0] = "sub\\fine.txt";
  w.AddRecord(kTagItemList, writer::BuildItemList({ok}));
  EXPECT_TRUE(LoadBytes(w.Finish()));
  EXPECT_FALSE(state.escapingNames);
}

// Both files are cut by ten bytes, so the load must fail in either case and only the notice is
// suppressed.
TEST_F(Completeness, NoMessageWhenSilentOrWhenTheTextIsEmpty) {
  Bytes silent = WithPayload(true).Finish();
  silent.resize(silent.size() - 10);
  EXPECT_FALSE(LoadBytes(silent));
  EXPECT_TRUE(host::machine().messageBoxes.empty());
  FreeArchive();
  Bytes quiet = WithPayload(false, true).Finish();
  quiet.resize(quiet.size() - 10);
  EXPECT_FALSE(LoadBytes(quiet));
  EXPECT_TRUE(host::machine().messageBoxes.empty());
}

// The payload area is checked for being too short, not for matching the file size exactly.
TEST_F(Completeness, DataAfterThePayloadAreaIsTolerated) {
  Bytes file = WithPayload(false).Finish();
  file.resize(file.size() + 4096, 0x5A);  // e.g. a signature appended later
  EXPECT_TRUE(LoadBytes(file));
}

TEST_F(Completeness, FileEndingInsideTheRecordsFailsWithoutMessage) {
  Bytes file = WithPayload(false).Finish();
  ArchiveWriter w = WithPayload(false);
  // Keeps 20 bytes behind the marker, which ends inside the records. No part has been read at that
  // point, so there is no text for a message.
  file.resize(w.MarkerOffset() + 6 + 20);
  EXPECT_FALSE(LoadBytes(file));
  EXPECT_TRUE(host::machine().messageBoxes.empty());
}

// Cutting five bytes would fail a normal archive, as the truncation test shows. The preview record
// lifts that check and also names the page, 3, and the part to start with, 1.
TEST_F(Completeness, PreviewArchiveIsCompleteWithAShortPayloadAreaAndSelectsItsStartPart) {
  ArchiveWriter w = WithPayload(false);
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart("Second")));
  w.AddRecord(kTagPreviewRecord, writer::BuildPreviewRecord(3, 1), Method::Stored);
  Bytes file = w.Finish();
  file.resize(file.size() - 5);
  ASSERT_TRUE(LoadBytes(file));
  EXPECT_TRUE(state.previewMode);
  EXPECT_EQ(state.previewPage, 3);
  EXPECT_EQ(state.currentPart, 1);
  EXPECT_STREQ(state.currentPartTexts->displayName, "Second");
}

class Continuation : public Completeness {
 protected:
  // continuePart has to be set between the reset and the load: earlier it would be wiped, later it
  // would come too late for the completeness check and the skipping of images.
  bool LoadAsContinuation(const Bytes& file) {
    std::string path = dir.Write("copy.exe", file);
    host::Reset();
    ResetSetupState();
    state.continuePart = 1;
    CopyText(state.archivePath, path.c_str(), kPathCapacity);
    return LoadSetupArchive();
  }
};

TEST_F(Continuation, CopyEndingAtThePayloadDataIsCompleteAndSkipsImages) {
  ArchiveWriter w = WithPayload(false);
  w.AddRecord(kTagBitmapSet, B("bitmaps"));
  w.AddRecord(kTagScreenVariantTable, writer::BuildScreenVariantTable({{1024, 768}}));
  w.AddRecord(kTagBackgroundImage, B("image"));
  Bytes full = w.Finish();
  ASSERT_TRUE(LoadBytes(full));
  // The prefix ends where the payload data would begin, so the copy holds all records and none of
  // the data. The length is taken from the state before the archive is freed.
  uint32_t prefix = state.payloadDataStart;
  ASSERT_NE(state.backgroundImage, nullptr);
  FreeArchive();
  ASSERT_TRUE(LoadAsContinuation(Bytes(full.begin(), full.begin() + prefix)));
  // The image records are still in the copy, and the full file just loaded the background, so the
  // null pointers come from the continuation and not from missing records.
  EXPECT_EQ(state.bitmapSet, nullptr);
  EXPECT_EQ(state.backgroundImage, nullptr);
  FreeArchive();
  // The full setup file started as a continuation is refused, with the message.
  EXPECT_FALSE(LoadAsContinuation(full));
  ASSERT_EQ(host::machine().messageBoxes.size(), 1u);
  EXPECT_EQ(host::machine().messageBoxes[0].text, "This file contains invalid data.");
}

// ---- Screen variants -----------------------------------------------------------------------------

struct VariantCase {
  int width, height;
  std::vector<std::pair<int32_t, int32_t>> variants;
  int chosen;  // -1: none loaded
};
class ScreenVariant : public ::testing::TestWithParam<VariantCase> {};

// Images are matched to variants by order: the first image record belongs to the first pair in the
// table. The screen size is set after the host is reset and before the load, since the choice is
// made while records are read.
TEST_P(ScreenVariant, LoadsTheChosenBackgroundImage) {
  TempDir dir;
  ArchiveWriter w = test::SampleArchive();
  w.AddRecord(kTagScreenVariantTable, writer::BuildScreenVariantTable(GetParam().variants));
  for (size_t i = 0; i < GetParam().variants.size(); ++i)
    w.AddRecord(kTagBackgroundImage, B("image" + std::to_string(i)));
  std::string path = dir.Write("setup.exe", w.Finish());
  host::Reset();
  host::machine().screenWidth = GetParam().width;
  host::machine().screenHeight = GetParam().height;
  ResetSetupState();
  CopyText(state.archivePath, path.c_str(), kPathCapacity);
  ASSERT_TRUE(LoadSetupArchive());
  if (GetParam().chosen < 0)
    EXPECT_EQ(state.backgroundImage, nullptr);
  else
    EXPECT_EQ(Str(state.backgroundImage, state.backgroundImageSize), "image" + std::to_string(GetParam().chosen));
  FreeArchive();
}

// An exact match wins. Otherwise the smallest variant larger than the screen is taken, even if a
// smaller one is nearer: 1280 is 256 away from 1024 and 800 only 224, yet 1280 by 1024 is chosen.
// If all are smaller, the largest wins. Order in the table does not matter, except that the first
// of two equal variants is kept.
INSTANTIATE_TEST_SUITE_P(Choices, ScreenVariant,
                         ::testing::Values(VariantCase{1024, 768, {{800, 600}, {1280, 1024}, {1024, 768}}, 2},
                                           VariantCase{1024, 768, {{800, 600}, {640, 480}}, 0},
                                           VariantCase{1024, 768, {{640, 480}, {800, 600}}, 1},
                                           VariantCase{1024, 768, {{1600, 1200}, {1280, 1024}}, 1},
                                           VariantCase{1024, 768, {{800, 600}, {1280, 1024}}, 1},
                                           VariantCase{1024, 768, {{1280, 1024}, {800, 600}}, 0},
                                           VariantCase{1024, 768, {{800, 600}, {800, 600}}, 0},
                                           VariantCase{1024, 768, {}, -1}));

// Without a table there is no chosen index, so the image record is passed over and the load still
// succeeds.
TEST_F(Load, NoBackgroundImageWithoutAVariantTable) {
  ArchiveWriter w = test::SampleArchive();
  w.AddRecord(kTagBackgroundImage, B("image"));
  ASSERT_TRUE(LoadArchiveOf(w));
  EXPECT_EQ(state.backgroundImage, nullptr);
}

// In both tables the second variant is chosen. After the second table the images count from 0
// again, so C is 0 and D is 1. If the count went on, D would be 3 and B would stay loaded.
TEST_F(Load, SecondVariantTableRestartsTheCount) {
  ArchiveWriter w = test::SampleArchive();
  w.AddRecord(kTagScreenVariantTable, writer::BuildScreenVariantTable({{800, 600}, {1024, 768}}));
  w.AddRecord(kTagBackgroundImage, B("A"));
  w.AddRecord(kTagBackgroundImage, B("B"));
  ArchiveWriter first = w;
  ASSERT_TRUE(LoadArchiveOf(first));
  EXPECT_EQ(Str(state.backgroundImage, state.backgroundImageSize), "B");
  FreeArchive();
  w.AddRecord(kTagScreenVariantTable, writer::BuildScreenVariantTable({{640, 480}, {1024, 768}}));
  w.AddRecord(kTagBackgroundImage, B("C"));
  w.AddRecord(kTagBackgroundImage, B("D"));
  ASSERT_TRUE(LoadArchiveOf(w));
  EXPECT_EQ(Str(state.backgroundImage, state.backgroundImageSize), "D");
}

// ---- Strings and parts ---------------------------------------------------------------------------

TEST_F(Load, LookupStringEdges) {
  writer::Part p = test::SamplePart();
  p.stringGroups[2] = std::vector<std::string>{"title", "", "after empty"};
  ArchiveWriter w = test::SampleArchive();
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(p));
  ASSERT_TRUE(LoadArchiveOf(w));
  // Lookups go to the selected part, and the changed group 2 is in the second one.
  SelectPart(1);
  EXPECT_STREQ(LookupString(7, 0), "Sample Install Program");
  EXPECT_STREQ(LookupString(7, 31), "This file contains invalid data.");
  EXPECT_STREQ(LookupString(7, 32), "");
  EXPECT_STREQ(LookupString(7, 33), "");  // group 7 holds 33 texts
  EXPECT_STREQ(LookupString(10, 0), "");
  EXPECT_STREQ(LookupString(-1, 0), "");
  EXPECT_STREQ(LookupString(7, -1), "");
  EXPECT_STREQ(LookupString(9, 0), "");  // a group with count 0
  EXPECT_STREQ(LookupString(3, 0), "");  // an absent group
  EXPECT_STREQ(LookupString(2, 1), "");
  EXPECT_STREQ(LookupString(2, 2), "after empty");
  EXPECT_STREQ(LookupString(8, 6), "&Restart");
}

TEST_F(Load, SelectingAnotherPartKeepsTheFolderOfTheFirst) {
  ArchiveWriter w = test::SampleArchive();
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart("Second")));
  writer::Part third = test::SamplePart("Third");
  third.defaultFolder = "#parent#";
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(third));
  ASSERT_TRUE(LoadArchiveOf(w));
  // "#parent#" without a remembered folder keeps the folder of the part before.
  EXPECT_STREQ(state.partFolders[2], "C:\\Program Files\\Second");
  EXPECT_EQ(state.currentPart, 0);
  CopyText(state.currentFolder, "D:\\Chosen\\", kPathCapacity);
  // Leaving a part stores currentFolder for it, so the folder typed in for part 0 is there again
  // on return, including its trailing backslash.
  SelectPart(1);
  EXPECT_STREQ(state.currentFolder, "C:\\Program Files\\Second");
  EXPECT_STREQ(state.currentPartTexts->displayName, "Second");
  SelectPart(0);
  EXPECT_STREQ(state.currentFolder, "D:\\Chosen\\");
}

// ---- Items ---------------------------------------------------------------------------------------

TEST_F(Load, WalksItemsWithTheirOptionalBlocks) {
  writer::Item both = PlainItem("data\\both.dll");
  both.itemFlags |= item::kVersionCheck | item::kHasFileTimes;
  both.fileVersionMS = 0x00010002;
  both.fileVersionLS = 0x00030004;
  both.languageId = 0x409;
  both.creationTime = 0x01C78970CEAAF000ull;
  both.accessTime = 1;
  both.writeTime = 2;
  both.strings[1] = "Example";
  both.strings[2] = "Both";
  writer::Item lang = PlainItem("lang.dll");
  lang.itemFlags |= item::kLanguageCheck;
  lang.languageId = 0x407;
  writer::Item times = PlainItem("times.txt");
  times.itemFlags |= item::kHasFileTimes;
  times.writeTime = 0x1234;
  writer::Item macro = PlainItem("m.txt");
  macro.targetFolder = item::kFolderMacro;
  macro.strings[8] = "args";
  macro.strings[9] = "#Windows#\\Sub";
  ArchiveWriter w = test::SampleArchive();
  w.AddRecord(kTagPartRecord, writer::BuildPartRecord(test::SamplePart("Items")));
  w.AddRecord(kTagItemList, writer::BuildItemList({PlainItem("plain.txt"), both, lang, times, macro}));
  ASSERT_TRUE(LoadArchiveOf(w));
  SelectPart(1);
  ASSERT_EQ(state.currentItemCount, 5u);
  const uint8_t* r = state.currentItems;
  EXPECT_STREQ(ItemString(r, 0), "plain.txt");
  // 38 fixed bytes, 10 for "plain.txt" with its terminator, and one terminator for each of the
  // eight empty strings: 56.
  EXPECT_EQ(item::recordSize(r), 38u + 10u + 8u);
  EXPECT_EQ(item::versionBlock(r), nullptr);
  EXPECT_EQ(item::fileTimes(r), nullptr);

  r = NextItem(r);
  EXPECT_STREQ(ItemString(r, 0), "data\\both.dll");
  // With both blocks present the order is fixed part, version block, file times, strings: 38 + 20
  // = 58 and 58 + 24 = 82.
  EXPECT_EQ(item::versionBlock(r), r + 38);
  EXPECT_EQ(item::fileTimes(r), r + 58);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(ItemString(r, 0)), r + 82);
  EXPECT_EQ(le32(item::versionBlock(r) + item::kFileVersionMS), 0x00010002u);
  EXPECT_EQ(le32(item::versionBlock(r) + item::kLanguageId), 0x409u);
  // The time is stored as two 32-bit halves, low one first. The upper half is widened before the
  // shift, as shifting a 32-bit value by 32 is undefined.
  EXPECT_EQ(le32(item::fileTimes(r)) | uint64_t{le32(item::fileTimes(r) + 4)} << 32, 0x01C78970CEAAF000ull);
  EXPECT_STREQ(ItemString(r, 1), "Example");
  EXPECT_STREQ(ItemString(r, 2), "Both");
  EXPECT_STREQ(ItemString(r, 3), "");

  r = NextItem(r);
  EXPECT_EQ(item::versionBlock(r), r + 38);  // language check alone carries the whole block
  EXPECT_EQ(le32(item::versionBlock(r) + item::kLanguageId), 0x407u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(ItemString(r, 0)), r + 58);

  r = NextItem(r);
  // Without a version block the times move up to 38 and the strings to 62. The write time is the
  // third of three eight-byte values, hence + 16.
  EXPECT_EQ(item::fileTimes(r), r + 38);
  EXPECT_EQ(le32(item::fileTimes(r) + 16), 0x1234u);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(ItemString(r, 0)), r + 62);

  r = NextItem(r);
  EXPECT_STREQ(ItemString(r, 8), "args");
  EXPECT_STREQ(ItemString(r, 9), "#Windows#\\Sub");
  // The step from the last item lands exactly on the end of the list. There is no closing record,
  // so a walk has to stop by the count.
  EXPECT_EQ(NextItem(r), state.itemLists[1] + state.itemListSizes[1]);
}

// The sum is rotated left by one bit and the byte added: 0x61, then 0xC2 + 0x62 = 0x124, then
// 0x248 + 0x63 = 0x2AB. Passing an earlier result as the third argument continues it, so a file
// can be summed in pieces.
TEST(Checksum, RotatesAndAddsEachByte) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(FileChecksum(abc, 3), 0x2ABu);
  EXPECT_EQ(FileChecksum(abc, 0), 0u);
  EXPECT_EQ(FileChecksum(abc + 2, 1, FileChecksum(abc, 2)), 0x2ABu);
  // A long run of set bits makes the rotation carry bits round the end, where the reader's and the
  // writer's versions must still agree.
  Bytes ff(64, 0xFF);
  EXPECT_EQ(FileChecksum(ff.data(), ff.size()), writer::Checksum(ff.data(), ff.size()));
}

// ---- Decompression and the reading layer ---------------------------------------------------------

struct DecompressCase {
  const char* name;
  Method method;
  int cut;     // bytes removed from the end of the stream
  int flipAt;  // byte of the stream to corrupt (below -1: from the end), or -1
  int result;
  uint32_t detail;
};
class RecordDecompression : public ::testing::TestWithParam<DecompressCase> {};

// Calls the decompressor directly on a file made of the method byte and the stream. There is no
// size field here; the expected size is passed as an argument, and the input length includes the
// method byte.
TEST_P(RecordDecompression, ResultAndDetail) {
  TempDir dir;
  Bytes content(20000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
  Bytes stream = writer::Compress(GetParam().method, content.data(), content.size());
  stream.resize(stream.size() - GetParam().cut);
  // The cut is made first, so a negative position counts from the end of the shortened stream: -2
  // is its last byte but one. -1 cannot be used as a position because it means no damage.
  if (GetParam().flipAt != -1)
    stream[GetParam().flipAt >= 0 ? GetParam().flipAt : stream.size() + GetParam().flipAt] ^= 0x55;
  Bytes file{static_cast<uint8_t>(GetParam().method)};
  file.insert(file.end(), stream.begin(), stream.end());
  host::Reset();
  ResetSetupState();
  File f = OpenFile(dir.Write("rec.bin", file).c_str(), kOpenRead);
  Bytes block(content.size());
  EXPECT_EQ(
      DecompressRecord(block.data(), f, static_cast<uint32_t>(content.size()), static_cast<uint32_t>(file.size())),
      GetParam().result);
  EXPECT_EQ(state.decompressDetail, GetParam().detail);
  // After a failure the block may be partly filled, so its content is compared only on success.
  if (GetParam().result == 0) {
    EXPECT_EQ(block, content);
  }
  CloseFile(f);
}

// Flipping byte 0 spoils the stream header or magic. Position -2 falls into the checksum that ends
// a zlib stream, so all data is decoded before the error shows. The detail separates the libraries
// and tells truncation from corruption; a bad zlib header and a bad checksum share one value.
INSTANTIATE_TEST_SUITE_P(Streams, RecordDecompression,
                         ::testing::Values(DecompressCase{"ZlibWhole", Method::Zlib, 0, -1, 0, 0},
                                           DecompressCase{"Bzip2Whole", Method::Bzip2, 0, -1, 0, 0},
                                           DecompressCase{"ZlibTruncated", Method::Zlib, 40, -1, 1, 0x31FB},
                                           DecompressCase{"ZlibBadHeader", Method::Zlib, 0, 0, 1, 0x31FD},
                                           DecompressCase{"ZlibBadChecksum", Method::Zlib, 0, -2, 1, 0x31FD},
                                           DecompressCase{"Bzip2Truncated", Method::Bzip2, 40, -1, 1, 0x41F9},
                                           DecompressCase{"Bzip2BadMagic", Method::Bzip2, 0, 0, 1, 0x41FB}),
                         [](const ::testing::TestParamInfo<DecompressCase>& i) { return std::string(i.param.name); });

TEST(ReadRecordResults, OutOfMemoryIsFiveAndTheRetryAfterCompactingSucceeds) {
  TempDir dir;
  host::Reset();
  ResetSetupState();
  Bytes body(100, 'r');
  File f = OpenFile(dir.Write("r.bin", body).c_str(), kOpenRead);
  uint8_t* block = nullptr;
  uint32_t size = 0;
  // Makes the next allocation fail, and the retry after compacting fails as well. The block stays
  // null, but the size is already filled in.
  host::machine().failAllocationAt = host::machine().allocations + 1;
  EXPECT_EQ(ReadRecord(f, RecordHeader{kTagBitmapSet, 0, 100}, &block, &size), kRecordNoMemory);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(host::machine().compactions, 1u);
  // One failed attempt is survived by the retry after compacting.
  SeekFromStart(f, 0);
  host::machine().failRetryToo = false;
  host::machine().failAllocationAt = host::machine().allocations + 1;
  EXPECT_EQ(ReadRecord(f, RecordHeader{kTagBitmapSet, 0, 100}, &block, &size), kRecordOk);
  EXPECT_EQ(host::machine().compactions, 2u);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Bytes(block, block + 100), body);
  Release(block);
  // Release sets the pointer to null, so the second call finds nothing to free.
  Release(block);  // harmless
  EXPECT_EQ(block, nullptr);
  // A short file is a read failure.
  SeekFromStart(f, 50);
  EXPECT_EQ(ReadRecord(f, RecordHeader{kTagBitmapSet, 0, 100}, &block, &size), kRecordReadFailed);
  EXPECT_EQ(block, nullptr);
  CloseFile(f);
}

File nextVolume = KESTRIN_INVALID_FILE;
// As the install engine does: the current volume is closed before the next one is opened.
File OpenSecondVolume() {
  CloseFile(state.payloadSource);
  File f = nextVolume;
  nextVolume = KESTRIN_INVALID_FILE;
  state.payloadSource = f;
  state.volumeRemaining = IsValidFile(f) ? FileSize(f) : 0;
  return f;
}
int pumps = 0;
void CountPump() { ++pumps; }

TEST(ReadSourceLayer, FollowsThePayloadSourceIntoTheNextVolumeAndPumpsEvery4096Bytes) {
  TempDir dir;
  host::Reset();
  ResetSetupState();
  File first = OpenFile(dir.Write("v0", B("abcXXXX")).c_str(), kOpenRead);
  nextVolume = OpenFile(dir.Write("v1", B("defghij")).c_str(), kOpenRead);
  state.payloadSource = first;
  // Only "abc" belongs to this volume. The four X behind it must not turn up in the output, which
  // shows that the limit is this count and not the end of the file.
  state.volumeRemaining = 3;
  readerHooks = {OpenSecondVolume, CountPump};
  pumps = 0;
  // Passed by reference: the read replaces it when it moves to the next volume.
  File ref = first;
  char buf[8] = {};
  EXPECT_EQ(ReadSource(ref, buf, 6), 0);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  // Both files were open at the same time, so their handles must differ.
  EXPECT_NE(ref, first);
  // Three of the seven bytes in the second volume have been used, for "def".
  EXPECT_EQ(state.volumeRemaining, 4u);
  EXPECT_EQ(pumps, 1);  // the countdown starts at 0
  Bytes big(4096);
  // Takes the remaining "ghij". Ten bytes in all are far below 4096, so no second pump is due.
  EXPECT_EQ(ReadSource(ref, big.data(), 4), 0);
  EXPECT_EQ(pumps, 1);
  // Past the last volume: a failure, and the source is gone.
  EXPECT_EQ(ReadSource(ref, buf, 5), 1);
  EXPECT_FALSE(IsValidFile(ref));
  // The hooks are global; left in place, they would be called by later tests.
  readerHooks = {};
}

}  // namespace
}  // namespace kestrin
