// Throughput of ExtractPayload on a 64 MiB mixed payload (text-like and binary-like blocks), for zlib
// and bzip2, beside a plain decoder loop over the same stream into the same kind of output file: a file
// on tmpfs written with write(2) in 32 KiB chunks. The ratio of the two times is the cost of the
// engine's layers (reading layer, 8 KiB input chunks, size and checksum of the output).
#include <benchmark/benchmark.h>

#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/items.h"
#include "archive/layout.h"
#include "archive/state.h"
#include "archive/writer.h"
#include "engine/engine.h"
#include "platform/host/host.h"

namespace {

using kestrin::writer::Bytes;
using kestrin::writer::Method;
namespace w = kestrin::writer;

constexpr size_t kPayloadSize = size_t{64} << 20;
constexpr size_t kBlock = size_t{1} << 20;
constexpr uint32_t kOutputChunk = 32768;
constexpr uint32_t kPlainInputChunk = 65536;

// Alternating 1 MiB blocks: lines of words (text, logs, sources), then binary with the shape of code and
// tables (small values, repeats, some noise); one block in eight is noise that does not compress.
Bytes MixedContent() {
  static const char* const words[] = {"install", "folder", "the",      "setup",    "archive", "payload",
                                      "record",  "value",  "registry", "shortcut", "program", "files",
                                      "Windows", "error",  "return",   "static",   "const",   "uint32_t",
                                      "if",      "for",    "while",    "struct"};
  std::mt19937 rng(20261218);
  Bytes b;
  b.reserve(kPayloadSize);
  for (size_t block = 0; b.size() < kPayloadSize; ++block) {
    const size_t end = std::min(kPayloadSize, b.size() + kBlock);
    if (block % 8 == 7) {
      while (b.size() < end) b.push_back(static_cast<uint8_t>(rng()));
    } else if (block % 2 == 0) {
      size_t column = 0;
      while (b.size() < end) {
        const char* word = words[rng() % (sizeof words / sizeof *words)];
        for (const char* p = word; *p && b.size() < end; ++p) b.push_back(static_cast<uint8_t>(*p));
        column += 8;
        if (b.size() < end) b.push_back(column > 72 ? '\n' : ' ');
        if (column > 72) column = 0;
      }
    } else {
      const size_t start = b.size();
      while (b.size() < end) {
        uint32_t r = rng();
        size_t distance = 64 + r % 512;
        if (r % 16 == 0 && b.size() - start >= distance) {  // a run repeated from a little earlier
          size_t from = b.size() - distance;
          for (size_t n = 16 + (r >> 8) % 48; n && b.size() < end; --n) b.push_back(b[from++]);
        } else {
          b.push_back(static_cast<uint8_t>(r % 4 ? (r >> 8) % 24 : r >> 24));
        }
      }
    }
  }
  return b;
}

// On tmpfs, so that the figures are the decoders' and not a disk's; removed at the end of main.
std::string workFolder;
const std::string& WorkFolder() {
  if (workFolder.empty()) {
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string tmpl = base + "/kestrin-extract-bench-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    workFolder = tmpl;
  }
  return workFolder;
}

struct Case {
  std::string setupPath;   // a setup file whose payload area holds the one payload
  std::string outputPath;  // the file written, on tmpfs
  w::PayloadRef ref;
  uint32_t payloadDataStart;
};

const Bytes& Content() {
  static const Bytes content = MixedContent();
  return content;
}

const Case& CaseFor(Method method) {
  static std::map<Method, Case> cases;
  auto it = cases.find(method);
  if (it != cases.end()) return it->second;
  w::ArchiveWriter aw;
  aw.SetStub(Bytes(4096, 0));
  w::Part p;
  p.displayName = "Bench";
  aw.AddRecord(kestrin::kTagSetupSettings, w::BuildSetupSettings(w::Settings{}));
  aw.AddRecord(kestrin::kTagPartRecord, w::BuildPartRecord(p));
  aw.AddRecord(kestrin::kTagItemList, w::BuildItemList({}));
  Case c;
  c.ref = aw.AddPayload(Content(), method, 9);
  Bytes file = aw.Finish();
  c.payloadDataStart = static_cast<uint32_t>(file.size() - aw.payloadSize());
  const char* name = method == Method::Zlib ? "zlib" : "bzip2";
  c.setupPath = WorkFolder() + "/setup-" + name + ".exe";
  c.outputPath = WorkFolder() + "/out-" + name + ".bin";
  std::ofstream(c.setupPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return cases.emplace(method, c).first->second;
}

void Counters(benchmark::State& st, const Case& c) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * c.ref.size);
  st.counters["stream_MiB"] = c.ref.length / 1048576.0;
  st.counters["ratio_%"] = 100.0 * c.ref.length / c.ref.size;
}

// ExtractPayload as the install run calls it: the setup file as the payload source, positioned at the
// payload, the output a fresh file.
void BM_ExtractPayload(benchmark::State& st, Method method) {
  const Case& c = CaseFor(method);
  kestrin::host::Reset();
  kestrin::ResetSetupState();
  for (auto _ : st) {
    kestrin::File source = kestrin::OpenFile(c.setupPath.c_str(), kestrin::kOpenRead);
    kestrin::File output = kestrin::CreateNewFile(c.outputPath.c_str());
    if (!kestrin::IsValidFile(source) || !kestrin::IsValidFile(output)) {
      st.SkipWithError("cannot open the files");
      break;
    }
    kestrin::SeekFromStart(source, c.payloadDataStart + c.ref.offset);
    kestrin::state.payloadSource = source;
    kestrin::state.volumeRemaining = c.ref.length;
    uint32_t size = 0, checksum = 0;
    int r = kestrin::ExtractPayload(output, source, c.ref.length, &size, &checksum, c.ref.size);
    kestrin::CloseFile(output);
    kestrin::CloseFile(source);
    kestrin::state.payloadSource = KESTRIN_INVALID_FILE;
    if (r != 0 || size != c.ref.size || checksum != c.ref.checksum) {
      st.SkipWithError("ExtractPayload failed or gave the wrong output");
      break;
    }
  }
  Counters(st, c);
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t r = write(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The output sink of the plain loops; with a checksum it also folds the bytes into the content
// checksum, to show that share of ExtractPayload's cost on its own.
struct PlainSink {
  int fd;
  bool checksum;
  uint32_t sum = 0;
  bool Write(const uint8_t* p, size_t n) {
    if (checksum) sum = kestrin::FileChecksum(p, n, sum);
    return WriteAll(fd, p, n);
  }
};

// The stream read with read(2) in 64 KiB pieces, decoded into a 32 KiB buffer written out whenever it
// fills: what any decoder loop does, without checksum or bookkeeping.
bool PlainZlib(const Case& c, int in, PlainSink& out) {
  std::vector<uint8_t> input(kPlainInputChunk), output(kOutputChunk);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  size_t left = c.ref.length - 1;
  int code = Z_OK;
  while (code != Z_STREAM_END) {
    if (zs.avail_in == 0) {
      size_t n = std::min<size_t>(left, input.size());
      if (n == 0 || read(in, input.data(), n) != static_cast<ssize_t>(n)) break;
      left -= n;
      zs.next_in = input.data();
      zs.avail_in = static_cast<uInt>(n);
    }
    zs.next_out = output.data();
    zs.avail_out = kOutputChunk;
    code = inflate(&zs, Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END) break;
    if (!out.Write(output.data(), kOutputChunk - zs.avail_out)) break;
  }
  inflateEnd(&zs);
  return code == Z_STREAM_END;
}

bool PlainBzip2(const Case& c, int in, PlainSink& out) {
  std::vector<char> input(kPlainInputChunk), output(kOutputChunk);
  bz_stream bs{};
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return false;
  size_t left = c.ref.length - 1;
  int code = BZ_OK;
  while (code != BZ_STREAM_END) {
    if (bs.avail_in == 0) {
      size_t n = std::min<size_t>(left, input.size());
      if (n == 0 || read(in, input.data(), n) != static_cast<ssize_t>(n)) break;
      left -= n;
      bs.next_in = input.data();
      bs.avail_in = static_cast<unsigned>(n);
    }
    bs.next_out = output.data();
    bs.avail_out = kOutputChunk;
    code = BZ2_bzDecompress(&bs);
    if (code != BZ_OK && code != BZ_STREAM_END) break;
    if (!out.Write(reinterpret_cast<uint8_t*>(output.data()), kOutputChunk - bs.avail_out)) break;
  }
  BZ2_bzDecompressEnd(&bs);
  return code == BZ_STREAM_END;
}

void PlainLoop(benchmark::State& st, Method method, bool checksum) {
  const Case& c = CaseFor(method);
  for (auto _ : st) {
    int in = open(c.setupPath.c_str(), O_RDONLY | O_CLOEXEC);
    PlainSink out{open(c.outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), checksum};
    bool ok = in >= 0 && out.fd >= 0 && lseek(in, c.payloadDataStart + c.ref.offset + 1, SEEK_SET) >= 0 &&
              (method == Method::Zlib ? PlainZlib(c, in, out) : PlainBzip2(c, in, out));
    if (in >= 0) close(in);
    if (out.fd >= 0) close(out.fd);
    if (!ok || (checksum && out.sum != c.ref.checksum)) {
      st.SkipWithError("plain decoding failed");
      break;
    }
  }
  if (std::filesystem::file_size(c.outputPath) != c.ref.size) st.SkipWithError("plain output has the wrong size");
  Counters(st, c);
}

void BM_Plain(benchmark::State& st, Method method) { PlainLoop(st, method, false); }
void BM_PlainChecksum(benchmark::State& st, Method method) { PlainLoop(st, method, true); }

BENCHMARK_CAPTURE(BM_ExtractPayload, zlib, Method::Zlib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Plain, zlib, Method::Zlib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainChecksum, zlib, Method::Zlib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ExtractPayload, bzip2, Method::Bzip2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Plain, bzip2, Method::Bzip2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PlainChecksum, bzip2, Method::Bzip2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then the ratio of the times of ExtractPayload and the plain loop per method
// (from the medians when repetitions are asked for, else from the single runs).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool aggregate = r.run_type == Run::RT_Aggregate;
      // A median, when there are repetitions, comes after the single runs and replaces them.
      if (aggregate && r.aggregate_name != "median") continue;
      times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-8s %13s %11s %20s %14s\n", "method", "Extract MB/s", "plain MB/s", "plain+checksum MB/s",
                "Extract/plain");
    for (const char* m : {"zlib", "bzip2"}) {
      auto e = times_.find(std::string("BM_ExtractPayload/") + m), p = times_.find(std::string("BM_Plain/") + m);
      auto k = times_.find(std::string("BM_PlainChecksum/") + m);
      if (e == times_.end() || p == times_.end()) continue;
      const double mb = kPayloadSize / 1e6;  // times are in ms
      std::printf("%-8s %13.1f %11.1f %20.1f %14.3f\n", m, mb / (e->second / 1e3), mb / (p->second / 1e3),
                  k == times_.end() ? 0.0 : mb / (k->second / 1e3), e->second / p->second);
    }
  }

 private:
  std::map<std::string, double> times_;  // by "BM_X/method", in milliseconds
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!workFolder.empty()) std::filesystem::remove_all(workFolder);
  return 0;
}
