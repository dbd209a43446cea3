// Payload extraction straight from stored payload files: round trips, result codes, detail codes,
// bounded memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "archive/archive.h"
#include "engine/engine.h"
#include "platform/host/host.h"
#include "tests/unit/fixtures.h"
#include "tests/unit/hostile_fixtures.h"

namespace kestrin {
namespace {

using test::Bytes;
using test::TempDir;
using writer::Method;

// The iterators cover the characters without the terminating zero, so B("abc") is three bytes.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Compressible but not trivial: text-like runs with a changing counter.
Bytes SampleContent(size_t size) {
  // Each 64-byte stretch is 40 equal letters followed by 24 pseudo-random bytes. The seed is
  // fixed, so the content is the same in every run and a shorter sample is the beginning of a
  // longer one.
  Bytes b(size);
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = (i % 64 < 40) ? static_cast<uint8_t>('a' + (i / 64) % 26) : static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// Builds a payload as ExtractPayload expects it: one method byte, 1 for zlib or 2 for bzip2, and
// the compressed stream right behind it. Offsets into the result are therefore one higher than
// offsets into the stream.
Bytes Stored(Method method, const Bytes& content) {
  Bytes s{static_cast<uint8_t>(method)};
  Bytes c = writer::Compress(method, content.data(), content.size());
  s.insert(s.end(), c.begin(), c.end());
  return s;
}

Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// What one call of ExtractPayload left behind: its return value, the two out values and the bytes
// found in the target file afterwards.
struct Extraction {
  int result;
  uint32_t size, checksum;
  Bytes written;
};

// Writes stored to a source file and extracts it with the given length (the stored size by default).
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::Reset(dir.path);
    ResetSetupState();
  }
  // A negative length means the whole stored size, while 0 is passed on as 0, which has a meaning
  // of its own. The default limit is the largest 32-bit value, so it does not bound the small
  // outputs of most tests.
  Extraction Run(const Bytes& stored, int64_t length = -1, uint32_t limit = 0xFFFFFFFFu) {
    std::string source = dir.Write("payload.bin", stored);
    std::string target = dir.path + "/out.bin";
    File src = OpenFile(source.c_str(), kOpenRead);
    File out = CreateNewFile(target.c_str());
    EXPECT_TRUE(IsValidFile(src) && IsValidFile(out));
    Extraction e{};
    // Both outs start with a value that no test expects. Where a test then finds 0, ExtractPayload
    // must have written it itself, even on failure.
    e.size = e.checksum = 0xDEADBEEF;
    uint32_t len = length < 0 ? static_cast<uint32_t>(stored.size()) : static_cast<uint32_t>(length);
    e.result = ExtractPayload(out, src, len, &e.size, &e.checksum, limit);
    CloseFile(src);
    CloseFile(out);
    // The target is read back after CloseFile, so the comparison sees what reached the disk.
    e.written = ReadAll(target);
    return e;
  }
  TempDir dir;
};

class RoundTrip : public ExtractTest, public ::testing::WithParamInterface<std::tuple<Method, size_t>> {};

TEST_P(RoundTrip, WritesTheContentWithItsSizeAndChecksum) {
  auto [method, size] = GetParam();
  Bytes content = SampleContent(size);
  Extraction e = Run(Stored(method, content));
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.written, content);
  EXPECT_EQ(e.size, content.size());
  EXPECT_EQ(e.checksum, writer::Checksum(content.data(), content.size()));
  EXPECT_EQ(state.decompressDetail, 0u);
}

// Sizes around the 32,768-byte output buffer and the 8,192-byte input chunk, and well beyond both.
INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip,
                         ::testing::Combine(::testing::Values(Method::Zlib, Method::Bzip2),
                                            ::testing::Values(size_t{1}, size_t{32767}, size_t{32768}, size_t{32769},
                                                              size_t{1} << 20)));

// The checksum covers the decompressed bytes, so both methods must give the same number although
// their stored streams differ.
TEST_F(ExtractTest, ChecksumOfAbcIs0x2AB) {
  for (Method m : {Method::Zlib, Method::Bzip2}) {
    Extraction e = Run(Stored(m, B("abc")));
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.checksum, 0x2ABu);
    EXPECT_EQ(e.size, 3u);
  }
}

TEST_F(ExtractTest, EmptyFileGivesSizeAndChecksumZero) {
  // The empty bzip2 stream is spelled out: the writer's bzip2 path does not take empty input.
  const Bytes emptyBzip2{2, 'B', 'Z', 'h', '9', 0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0};
  for (const Bytes& stored : {Stored(Method::Zlib, Bytes{}), emptyBzip2}) {
    Extraction e = Run(stored);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.size, 0u);
    EXPECT_EQ(e.checksum, 0u);
    EXPECT_TRUE(e.written.empty());
  }
}

// Methods 1 and 2 are the ones the writer makes, so 3 belongs to no decoder. The failure must come
// before any output, yet size and checksum are still set to 0.
TEST_F(ExtractTest, UnknownMethodFailsAndWritesNothing) {
  Bytes stored = Stored(Method::Zlib, B("hello hello hello"));
  stored[0] = 3;
  Extraction e = Run(stored);
  EXPECT_EQ(e.result, 1);
  EXPECT_TRUE(e.written.empty());
  EXPECT_EQ(e.size, 0u);
  EXPECT_EQ(e.checksum, 0u);
}

// A length of 1 covers the method byte alone. Having no stream at all counts as success with no
// output, unlike a stream that breaks off.
TEST_F(ExtractTest, NoStreamBehindTheMethodByteWritesNothing) {
  Extraction e = Run(Bytes{1}, 1);
  EXPECT_EQ(e.result, 0);
  EXPECT_TRUE(e.written.empty());
}

TEST_F(ExtractTest, LengthZeroLeavesTheEndToTheStream) {
  Bytes content = SampleContent(100000);
  for (Method m : {Method::Zlib, Method::Bzip2}) {
    Extraction e = Run(Stored(m, content), 0);
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.written, content);
  }
}

// The low byte 0xFB is -5 as a signed byte, zlib's Z_BUF_ERROR; the high byte 0x11 marks zlib
// details, as 0x21 marks those of bzip2.
TEST_F(ExtractTest, TruncatedZlibStreamIsInvalidDataWithBufferErrorDetail) {
  Bytes stored = Stored(Method::Zlib, SampleContent(200000));
  stored.resize(stored.size() / 2);
  Extraction e = Run(stored);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(state.decompressDetail, 0x11FBu);
  // What was decoded before the end stays written, and the outs describe exactly that.
  EXPECT_EQ(e.size, e.written.size());
  EXPECT_EQ(e.checksum, writer::Checksum(e.written.data(), e.written.size()));
}

// The first pass keeps 20 bytes, and keep 0 stands for cutting three bytes off the end. Just the
// high byte of the detail is compared, because the decoder's own code is not the point here.
TEST_F(ExtractTest, TruncatedBzip2StreamFailsInsteadOfWaitingForInput) {
  for (size_t keep : {size_t{20}, size_t{0}}) {  // 0: cut inside the last few bytes
    Bytes stored = Stored(Method::Bzip2, SampleContent(300000));
    stored.resize(keep ? keep : stored.size() - 3);
    Extraction e = Run(stored);
    EXPECT_EQ(e.result, 1) << keep;
    EXPECT_EQ(state.decompressDetail & 0xFF00u, 0x2100u) << keep;
  }
}

// The position counts from the method byte at 0, so 1 is the first byte of the stream and hits its
// header. XOR with 0xFF changes every bit, so the byte is certain to differ.
struct CorruptCase {
  Method method;
  size_t at;
  uint32_t detail;
};
class Corrupt : public ExtractTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(Corrupt, IsInvalidDataWithTheDecoderCode) {
  Bytes stored = Stored(GetParam().method, SampleContent(50000));
  stored[GetParam().at] ^= 0xFF;
  Extraction e = Run(stored);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(state.decompressDetail, GetParam().detail);
}

// zlib: a bad header is Z_DATA_ERROR (-3); bzip2: a bad magic is BZ_DATA_ERROR_MAGIC (-5), a damaged
// block BZ_DATA_ERROR (-4).
INSTANTIATE_TEST_SUITE_P(Streams, Corrupt,
                         ::testing::Values(CorruptCase{Method::Zlib, 1, 0x11FD}, CorruptCase{Method::Bzip2, 1, 0x21FB},
                                           CorruptCase{Method::Bzip2, 40, 0x21FC}));

TEST_F(ExtractTest, SuccessClearsAnEarlierDetail) {
  state.decompressDetail = 0x11FB;
  EXPECT_EQ(Run(Stored(Method::Zlib, B("abc"))).result, 0);
  EXPECT_EQ(state.decompressDetail, 0u);
}

// The stream itself is complete, but the stated length promises 100 bytes more than the file has.
// That is reported as a read failure and not as success, for both decoders.
TEST_F(ExtractTest, LengthBeyondTheSourceIsAReadFailure) {
  Bytes stored = Stored(Method::Zlib, SampleContent(50000));
  EXPECT_EQ(Run(stored, static_cast<int64_t>(stored.size()) + 100).result, 3);
  Bytes bz = Stored(Method::Bzip2, SampleContent(50000));
  EXPECT_EQ(Run(bz, static_cast<int64_t>(bz.size()) + 100).result, 3);
}

// A budget of 0 fails the first write; 40,000 lets one full 32,768-byte buffer through and fails
// at the second, so the error is also met in the middle of a file.
TEST_F(ExtractTest, FullDiskIsAWriteFailure) {
  for (Method m : {Method::Zlib, Method::Bzip2}) {
    for (int64_t budget : {int64_t{0}, int64_t{40000}}) {
      host::machine().writeBudget = budget;
      Extraction e = Run(Stored(m, SampleContent(200000)));
      EXPECT_EQ(e.result, 4) << budget;
      EXPECT_LT(e.size, 200000u);
    }
  }
}

TEST_F(ExtractTest, MissingBufferIsOutOfMemoryForEitherBuffer) {
  Bytes zlibStored = Stored(Method::Zlib, SampleContent(5000));
  Bytes bzStored = Stored(Method::Bzip2, SampleContent(5000));
  for (const Bytes* stored : {&zlibStored, &bzStored}) {
    for (uint64_t which : {1, 2}) {
      // The host counts allocations, so count + 1 and count + 2 name the next two, which are the
      // two buffers of the extraction. The setting goes back to 0 before the next round.
      host::machine().failAllocationAt = host::machine().allocations + which;
      Extraction e = Run(*stored);
      EXPECT_EQ(e.result, 2) << which;
      EXPECT_TRUE(e.written.empty());
      host::machine().failAllocationAt = 0;
    }
  }
}

TEST_F(ExtractTest, MemoryStaysAtTheTwoBuffersWhateverTheFileSize) {
  // A block above 32,768 bytes would be refused, and the count must rise by exactly two. Together
  // these show that a 6 MiB file needs no more memory than a small one.
  host::machine().allocationLimit = 32768;
  for (Method m : {Method::Zlib, Method::Bzip2}) {
    Bytes content = SampleContent(size_t{6} << 20);
    uint64_t before = host::machine().allocations;
    Extraction e = Run(Stored(m, content));
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.size, content.size());
    EXPECT_EQ(host::machine().allocations - before, 2u);
  }
}

// Null pointers for size and checksum must be accepted. The limit of 6 equals the length of
// "abcdef", so the output just fits.
TEST_F(ExtractTest, OutsAreOptional) {
  std::string source = dir.Write("p.bin", Stored(Method::Zlib, B("abcdef")));
  File src = OpenFile(source.c_str(), kOpenRead);
  File out = CreateNewFile((dir.path + "/o.bin").c_str());
  EXPECT_EQ(ExtractPayload(out, src, static_cast<uint32_t>(FileSize(src)), nullptr, nullptr, 6), 0);
  CloseFile(src);
  CloseFile(out);
  EXPECT_EQ(ReadAll(dir.path + "/o.bin"), B("abcdef"));
}

// ---- Output bounded by the declared size ---------------------------------------------------------

TEST_F(ExtractTest, ZerosFixtureInflatesToExactlyItsSize) {
  // 3 MiB is 96 full output buffers of 32,768 bytes; the 5 bytes beyond them make the last write a
  // short one.
  const uint64_t size = (uint64_t{3} << 20) + 5;
  Extraction e = Run(test::hostile::ZerosPayload(size));
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.size, size);
  EXPECT_EQ(e.written, Bytes(size, 0));
}

// A stream that inflates far beyond its item stops as soon as the output passes the declared size: a
// 4 GiB stream with a declared size of 0 (the 32-bit count would wrap to 0) or 72 writes no more than
// that and reads only the first pieces of its input.
TEST_F(ExtractTest, OutputStopsAtTheDeclaredSize) {
  const Bytes huge = test::hostile::ZerosPayload(uint64_t{4} << 30);
  for (uint32_t declared : {0u, 72u, 40000u}) {
    SCOPED_TRACE(declared);
    std::string source = dir.Write("huge.bin", huge);
    File src = OpenFile(source.c_str(), kOpenRead);
    File out = CreateNewFile((dir.path + "/out.bin").c_str());
    // The checksum starts at 1 because the expected value for zero bytes is 0: an untouched
    // variable would otherwise pass.
    uint32_t size = 0, checksum = 1;
    EXPECT_EQ(ExtractPayload(out, src, static_cast<uint32_t>(huge.size()), &size, &checksum, declared),
              kExtractTooLong);
    EXPECT_LT(FilePosition(src), 64u * 1024) << "decoding went on past the declared size";
    CloseFile(src);
    CloseFile(out);
    EXPECT_EQ(size, declared);
    EXPECT_EQ(checksum, 0u);
    EXPECT_EQ(ReadAll(dir.path + "/out.bin"), Bytes(declared, 0));
  }
}

// The limit is inclusive: 100,000 bytes pass with a limit of 100,000. With 99,999 the result is
// kExtractTooLong, and the 99,999 bytes that fit are written and counted.
TEST_F(ExtractTest, OutputOfExactlyTheDeclaredSizeIsNotTooLong) {
  for (Method m : {Method::Zlib, Method::Bzip2}) {
    Bytes content = SampleContent(100000);
    Extraction exact = Run(Stored(m, content), -1, 100000);
    EXPECT_EQ(exact.result, 0);
    EXPECT_EQ(exact.written, content);
    Extraction less = Run(Stored(m, content), -1, 99999);
    EXPECT_EQ(less.result, kExtractTooLong);
    EXPECT_EQ(less.size, 99999u);
    EXPECT_EQ(less.written, Bytes(content.begin(), content.end() - 1));
  }
}

}  // namespace
}  // namespace kestrin
