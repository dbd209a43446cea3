#include "builder/build.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "archive/add_remove.h"
#include "archive/layout.h"
#include "archive/writer.h"
#include "builder/names.h"
#include "builder/pe_version.h"
#include "builder/pieces.h"
#include "builder/sign.h"
#include "builder/stubs.h"
#include "builder/theme.h"
#include "builder/verify.h"

namespace kestrin::builder {

namespace fs = std::filesystem;

namespace {

constexpr int kRecordLevel = 12;
constexpr uint64_t kRecordPieceSize = 64 << 10;    // a record of two or more is compressed in pieces
constexpr uint64_t kInFlightBytes = 512ull << 20;  // input bytes being compressed at once, at most
constexpr size_t kStreamBlock = 1 << 20;           // a streamed file is read this much at a time
// What a streamed task holds at once, counted against kInFlightBytes: its block, its output buffer and the
// compressor's state (bzip2 at 900 kB blocks takes about 7.6 MB).
constexpr uint64_t kStreamTaskBytes = 16ull << 20;
const char* const kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

[[noreturn]] void Fail(const Project& p, int line, const std::string& what) {
  throw ProjectError(line > 0 ? p.file + ":" + std::to_string(line) + ": " + what : p.file + ": " + what);
}

Bytes ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) throw std::runtime_error("cannot be opened");
  std::streamoff size = f.tellg();
  if (size < 0) throw std::runtime_error("cannot be read");
  Bytes b(static_cast<size_t>(size));
  f.seekg(0);
  if (!f.read(reinterpret_cast<char*>(b.data()), size) || f.peek() != std::char_traits<char>::eof())
    throw std::runtime_error("cannot be read (it changed while the build read it)");
  return b;
}

using writer::Put16;
using writer::Put32;

int64_t MtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A source file open for reading, closed when it goes out of scope.
class SourceFile {
 public:
  explicit SourceFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error(std::string("cannot be opened: ") + std::strerror(errno));
  }
  ~SourceFile() { ::close(fd_); }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The source file still as the project saw it, once `got` bytes were read to its end.
void CheckUnchanged(int fd, uint64_t got, uint64_t size, int64_t mtimeNs) {
  struct stat st {};
  bool same =
      ::fstat(fd, &st) == 0 && got == size && static_cast<uint64_t>(st.st_size) == size && MtimeNs(st) == mtimeNs;
  if (!same)
    throw std::runtime_error("changed while the build read it (" + std::to_string(size) +
                             " bytes when the project was read, " + std::to_string(st.st_size) +
                             " now); build again once it stays still");
}

// A source file read once, to its end, and checked against its size and time when the project was read:
// a file that shrinks, grows or is rewritten while the build runs would otherwise ship as whatever part of it
// the build happened to see.
Bytes ReadSource(const std::string& path, uint64_t size, int64_t mtimeNs) {
  SourceFile file(path);
  const int fd = file.fd();
  Bytes b(static_cast<size_t>(size));
  uint64_t got = 0;
  uint8_t probe;
  while (true) {
    uint8_t* to = got < size ? b.data() + got : &probe;
    size_t want = got < size ? static_cast<size_t>(std::min<uint64_t>(size - got, 1u << 30)) : 1;
    ssize_t n = ::read(fd, to, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
    if (got > size) break;
  }
  CheckUnchanged(fd, got, size, mtimeNs);
  return b;
}

// Spilled streams live in files of their own that the system removes once they are closed.
using Spill = std::shared_ptr<std::FILE>;

#ifdef _WIN32
// msvcrt's tmpfile() makes its file in the root of the current drive, which a user may not write to:
// make it in the user's temporary folder, new (never an existing file), removed when closed.
std::FILE* NewTemporaryFile() {
  static std::atomic<unsigned> counter{0};
  const std::string dir = std::filesystem::temp_directory_path().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name =
        dir + "\\kestrin-spill-" + std::to_string(::_getpid()) + "-" + std::to_string(counter++) + ".tmp";
    int fd = ::_open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT, 0600);
    if (fd >= 0) return ::_fdopen(fd, "w+b");
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
#else
std::FILE* NewTemporaryFile() { return std::tmpfile(); }
#endif

Spill NewSpill() {
  std::FILE* f = NewTemporaryFile();
  if (!f) throw std::runtime_error(std::string("cannot create a temporary file: ") + std::strerror(errno));
  return Spill(f, [](std::FILE* file) { std::fclose(file); });
}

// A spill may pass 2 GiB, beyond a 32-bit off_t (64-bit Windows has one).
int SeekSpill(std::FILE* f, uint64_t offset) {
#ifdef _WIN32
  return ::_fseeki64(f, static_cast<long long>(offset), SEEK_SET);
#else
  return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET);
#endif
}

// An external payload of the writer: where its stored form starts in which temporary file.
struct SpillRef {
  Spill file;
  uint64_t from = 0;
};
// Streamed payloads keep files of their own up to this many; later ones are appended to one shared file,
// so thousands of large files that compress well do not run out of open files.
constexpr size_t kOwnSpills = 64;

struct Streamed {
  Spill spill;
  uint64_t length = 0;  // of the stored form in spill
  uint32_t checksum = 0;
};

// Copies `length` bytes of one spill to the end of another; returns where they start there.
uint64_t AppendSpill(std::FILE* to, std::FILE* from, uint64_t length) {
  if (SeekSpill(to, 0) != 0 || std::fseek(to, 0, SEEK_END) != 0 || SeekSpill(from, 0) != 0)
    throw std::runtime_error(std::string("cannot seek in a temporary file: ") + std::strerror(errno));
#ifdef _WIN32
  const int64_t at = ::_ftelli64(to);
#else
  const int64_t at = ::ftello(to);
#endif
  if (at < 0) throw std::runtime_error(std::string("cannot seek in a temporary file: ") + std::strerror(errno));
  Bytes block(kStreamBlock);
  for (uint64_t left = length; left > 0;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    if (std::fread(block.data(), 1, want, from) != want) throw std::runtime_error("cannot read a temporary file");
    if (std::fwrite(block.data(), 1, want, to) != want)
      throw std::runtime_error(std::string("cannot write a temporary file: ") + std::strerror(errno));
    left -= want;
  }
  if (std::fflush(to) != 0)
    throw std::runtime_error(std::string("cannot write a temporary file: ") + std::strerror(errno));
  return static_cast<uint64_t>(at);
}

// A large source file compressed a block at a time into a temporary file, with the same checks as
// ReadSource; memory stays at a block and the compressor's state whatever the size of the file.
Streamed StreamSource(const std::string& path, uint64_t size, int64_t mtimeNs, writer::Method method, Level level) {
  SourceFile file(path);
  const int fd = file.fd();
  Streamed out;
  out.spill = NewSpill();
  struct Context {
    std::FILE* file;
    uint64_t length;
  } context{out.spill.get(), 0};
  auto sink = [](void* c, const uint8_t* data, size_t n) {
    auto* ctx = static_cast<Context*>(c);
    if (std::fwrite(data, 1, n, ctx->file) != n)
      throw std::runtime_error(std::string("cannot write a temporary file: ") + std::strerror(errno));
    ctx->length += n;
  };
  StreamCompressor compressor(method, level, sink, &context);
  Bytes block(kStreamBlock);
  uint64_t got = 0;
  while (got <= size) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
    if (got > size) break;
    out.checksum = writer::Checksum(block.data(), static_cast<size_t>(n), out.checksum);
    compressor.Feed(block.data(), static_cast<size_t>(n));
  }
  CheckUnchanged(fd, got, size, mtimeNs);
  compressor.Finish();
  if (std::fflush(out.spill.get()) != 0)
    throw std::runtime_error(std::string("cannot write a temporary file: ") + std::strerror(errno));
  out.length = context.length;
  return out;
}

// One piece of a large source file, read by the task that compresses it: `length` bytes from `from`. A file
// that no longer has them has changed since the project was read.
Bytes ReadRange(const std::string& path, uint64_t from, size_t length, uint64_t size, int64_t mtimeNs) {
  SourceFile file(path);
  const int fd = file.fd();
#ifdef _WIN32
  const bool placed = ::_lseeki64(fd, static_cast<long long>(from), SEEK_SET) == static_cast<long long>(from);
#else
  const bool placed = ::lseek(fd, static_cast<off_t>(from), SEEK_SET) == static_cast<off_t>(from);
#endif
  if (!placed) throw std::runtime_error(std::string("cannot be read: ") + std::strerror(errno));
  Bytes b(length);
  size_t got = 0;
  while (got < length) {
    ssize_t n = ::read(fd, b.data() + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("cannot be read: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < length) CheckUnchanged(fd, 0, size, mtimeNs);  // throws: it is shorter now
  return b;
}

// The uninstaller item's payload: the texts record, then an open log end that the setup program overwrites.
Bytes UninstallerPayload(const std::array<std::string, kUninstallerTextCount>& texts) {
  Bytes body;
  Put16(body, 1);
  Put16(body, static_cast<uint16_t>(texts.size()));
  for (const std::string& t : texts) writer::AppendCountedString(body, t);
  Bytes b = writer::LogRecord(ulog::kUninstallTexts, body);
  Bytes end = writer::LogRecord(ulog::kLogEnd, {});
  b.insert(b.end(), end.begin(), end.end());
  return b;
}

Bytes BitmapSet(const std::vector<const PackedImage*>& images) {
  Bytes b;
  Put32(b, static_cast<uint32_t>(images.size()));
  uint32_t at = static_cast<uint32_t>(4 + 4 * images.size());
  for (const PackedImage* img : images) {
    Put32(b, at);
    at += static_cast<uint32_t>(img->bytes.size());
  }
  for (const PackedImage* img : images) b.insert(b.end(), img->bytes.begin(), img->bytes.end());
  return b;
}

// ---- Payload jobs -----------------------------------------------------------------------------------------

struct Job {
  std::string path;  // a file, or
  Bytes memory;      // bytes made by the builder
  uint64_t size = 0;
  int64_t mtimeNs = 0;  // of a file, when the project was read
  Compression compression = Compression::Auto;
  bool wantVersion = false;
  Origin origin;
};

struct JobResult {
  Bytes stored;  // or, for a streamed file:
  Spill spill;
  uint64_t spillLength = 0;
  uint64_t Length() const { return spill ? spillLength : stored.size(); }
  uint32_t size = 0, checksum = 0;
  std::optional<PeVersion> version;
  std::string error;
};

// Compresses the jobs on a pool of threads. "Auto" makes two tasks of a job, one per method, so the two run
// side by side, and a large file's zlib stream is made in pieces (builder/pieces.h), a task each, joined by
// whichever task finishes its last piece; the largest tasks start first, so one big file does not finish
// alone at the end. Take hands the results out in job order and picks the method, so the output depends
// neither on the number of threads nor on which task finishes first.
class Pool {
 public:
  Pool(const std::vector<Job>& jobs, Level level, unsigned threads, uint64_t streamThreshold, uint64_t pieceSize)
      : jobs_(jobs), level_(level), slots_(jobs.size()), streamed_(jobs.size()), starts_(jobs.size()) {
    std::vector<uint64_t> work;  // input bytes per task, for the order
    for (size_t j = 0; j < jobs.size(); ++j) {
      streamed_[j] = !jobs[j].path.empty() && !jobs[j].wantVersion && jobs[j].size >= streamThreshold;
      // A streamed file's zlib stream is made in pieces too, each read by its task; only bzip2 reads it whole.
      if (jobs[j].compression != Compression::Bzip2) starts_[j] = PieceStarts(jobs[j].size, pieceSize);
      const size_t first = tasks_.size();
      if (jobs[j].compression != Compression::Bzip2) {
        if (starts_[j].empty()) {
          tasks_.push_back({j, Compression::Zlib, true, -1});
          work.push_back(jobs[j].size);
        } else {
          for (size_t k = 0; k < starts_[j].size(); ++k) {
            tasks_.push_back({j, Compression::Zlib, true, static_cast<int>(k)});
            // A streamed file's pieces count alike, so that they start in their order (see MakeStreamedPiece).
            work.push_back(streamed_[j] ? starts_[j][1] : PieceEnd(j, k) - starts_[j][k]);
          }
          if (streamed_[j])
            slots_[j].streamPieces.resize(starts_[j].size());
          else
            slots_[j].pieces.resize(starts_[j].size());
          slots_[j].piecesLeft = static_cast<int>(starts_[j].size());
        }
      }
      if (jobs[j].compression != Compression::Zlib) {
        tasks_.push_back({j, Compression::Bzip2, jobs[j].compression == Compression::Bzip2, -1});
        work.push_back(jobs[j].size);
      }
      slots_[j].pending = static_cast<int>(tasks_.size() - first);
    }
    order_.resize(tasks_.size());
    for (size_t t = 0; t < order_.size(); ++t) order_[t] = t;
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) { return work[a] > work[b]; });
    started_.assign(tasks_.size(), false);
    jobStarted_.assign(jobs.size(), false);
    firstTask_.assign(jobs.size(), 0);
    for (size_t t = tasks_.size(); t-- > 0;) firstTask_[tasks_[t].job] = t;
    // As many threads as tasks at most: a single large file in pieces keeps them all busy.
    const size_t count = std::min<size_t>(threads, std::max<size_t>(tasks_.size(), 1));
    streamWindow_ = std::max<size_t>(4, 2 * count);
    for (size_t i = 0; i < count; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~Pool() { Stop(); }

  JobResult Take(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    taken_ = index;
    room_.notify_all();  // the job the caller waits for may start whatever the bytes in flight
    done_.wait(lock, [&] { return slots_[index].pending == 0; });
    Slot& slot = slots_[index];
    JobResult r = std::move(slot.main);
    // The smaller stream wins; a tie keeps zlib, which decompresses faster.
    if (r.error.empty() && slot.other.error.empty() && slot.other.Length() != 0 && slot.other.Length() < r.Length()) {
      r.stored = std::move(slot.other.stored);
      r.spill = std::move(slot.other.spill);
      r.spillLength = slot.other.spillLength;
    }
    if (r.error.empty() && !slot.other.error.empty()) r.error = slot.other.error;
    slot = Slot{};
    inFlight_ -= JobCost(index);
    taken_ = index + 1;
    room_.notify_all();
    return r;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    done_.notify_all();  // pieces waiting for the writer
    for (std::thread& t : workers_)
      if (t.joinable()) t.join();
  }

 private:
  struct Task {
    size_t job;
    Compression method;
    bool main;  // reads the checksum and the version too
    int piece;  // of a zlib stream made in pieces; -1: the whole stream
  };
  struct Slot {
    int pending = 0;
    JobResult main, other;
    // The file's bytes, read once for every task of the job and let go when the last one is done.
    std::shared_ptr<const Bytes> source;
    bool reading = false;
    std::string readError;
    std::vector<std::optional<Bytes>> pieces;  // the raw pieces made so far
    int piecesLeft = 0;
    bool pieceFailed = false;  // a piece that cannot be joined: the stream is made whole
    std::string pieceError;
    // A streamed file's pieces go to its temporary file in order as they come, with the bytes they were made
    // from for the checksums; one task at a time writes, the others leave their piece for it.
    struct StreamPiece {
      Bytes source, deflated;
    };
    std::vector<std::optional<StreamPiece>> streamPieces;
    bool pieceCounted = false;  // the in-flight bytes of the streamed pieces, counted once
    bool writing = false, finishing = false;
    size_t nextWrite = 0;
    Spill spill;
    uint64_t spillLength = 0;
    uint32_t checksum = 0, adler = 1;
  };

  size_t PieceEnd(size_t j, size_t k) const {
    return k + 1 < starts_[j].size() ? starts_[j][k + 1] : static_cast<size_t>(jobs_[j].size);
  }

  // The bytes a job holds while its tasks run: its source once, or a block and a compressor per streamed task.
  uint64_t JobCost(size_t j) const {
    if (!streamed_[j]) return jobs_[j].size;
    return kStreamTaskBytes * (jobs_[j].compression == Compression::Auto ? 2 : 1);
  }
  uint64_t TaskCost(size_t t) const {
    size_t j = tasks_[t].job;
    if (streamed_[j]) return tasks_[t].piece >= 0 && slots_[j].pieceCounted ? 0 : kStreamTaskBytes;
    return jobStarted_[j] ? 0 : jobs_[j].size;
  }

  std::shared_ptr<const Bytes> Source(size_t j) {
    const Job& job = jobs_[j];
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[j];
    done_.wait(lock, [&] { return !slot.reading; });
    if (slot.source) return slot.source;
    if (!slot.readError.empty()) throw std::runtime_error(slot.readError);
    slot.reading = true;
    lock.unlock();
    std::shared_ptr<const Bytes> bytes;
    std::string error;
    try {
      bytes = std::make_shared<const Bytes>(ReadSource(job.path, job.size, job.mtimeNs));
    } catch (const std::exception& e) {
      error = e.what();
    }
    lock.lock();
    slot.reading = false;
    slot.source = bytes;
    slot.readError = error;
    lock.unlock();
    done_.notify_all();
    if (!error.empty()) throw std::runtime_error(error);
    return bytes;
  }

  // The next task to start, or none: the tasks of the job being waited for may always start; others only
  // while the bytes in flight leave room.
  std::optional<size_t> NextTask() {
    if (taken_ < jobs_.size())
      for (size_t t = firstTask_[taken_]; t < tasks_.size() && tasks_[t].job == taken_; ++t)
        if (!started_[t]) return t;
    while (cursor_ < order_.size() && started_[order_[cursor_]]) ++cursor_;
    if (cursor_ == order_.size()) return std::nullopt;
    size_t t = order_[cursor_];
    if (inFlight_ != 0 && inFlight_ + TaskCost(t) > kInFlightBytes) return std::nullopt;
    return t;
  }

  void Work() {
    Compressor compressor;
    while (true) {
      size_t t;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<size_t> next;
        room_.wait(lock, [&] {
          next = stop_ ? std::nullopt : NextTask();
          return stop_ || next || cursor_ == order_.size();
        });
        if (!next) return;
        t = *next;
        inFlight_ += TaskCost(t);
        started_[t] = true;
        jobStarted_[tasks_[t].job] = true;
        if (streamed_[tasks_[t].job] && tasks_[t].piece >= 0) slots_[tasks_[t].job].pieceCounted = true;
      }
      const Task& task = tasks_[t];
      std::optional<JobResult> r;
      if (task.piece >= 0) {
        if (MakePiece(compressor, task.job, static_cast<size_t>(task.piece))) r = JoinJob(compressor, task.job);
      } else {
        r = Run(compressor, task.job, task.method, task.main);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& slot = slots_[task.job];
        if (r) (task.main ? slot.main : slot.other) = std::move(*r);
        if (--slot.pending == 0) slot.source.reset();
      }
      done_.notify_all();
    }
  }

  // One piece of a job's zlib stream; true for the task that made the last one, which then joins them.
  bool MakePiece(Compressor& compressor, size_t j, size_t k) {
    if (streamed_[j]) return MakeStreamedPiece(compressor, j, k);
    std::optional<Bytes> made;
    std::string error;
    try {
      std::shared_ptr<const Bytes> source = Source(j);
      size_t from = starts_[j][k];
      made = compressor.Piece(source->data() + from, PieceEnd(j, k) - from, level_, jobs_[j].compression,
                              k + 1 == starts_[j].size());
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[j];
    NotePiece(slot, error, made.has_value());
    slot.pieces[k] = std::move(made);
    return --slot.piecesLeft == 0;
  }

  // The first error of a job's pieces is its error; a piece made without one that cannot be joined sends the
  // job to the whole-stream compressor.
  static void NotePiece(Slot& slot, const std::string& error, bool made) {
    if (!error.empty()) {
      if (slot.pieceError.empty()) slot.pieceError = error;
    } else if (!made) {
      slot.pieceFailed = true;
    }
  }

  // A piece of a streamed file, read here; written out in order (see Slot). True for the one task that then
  // ends the stream: every piece is made and none is being written.
  bool MakeStreamedPiece(Compressor& compressor, size_t j, size_t k) {
    const Job& job = jobs_[j];
    bool skip;
    {
      // A piece is read only when the writer is close behind: fast levels compress faster than one thread
      // writes, and the pieces waiting for it would otherwise gather the whole file in memory. The pieces
      // start in their order, so the one the writer needs next is always under way.
      std::unique_lock<std::mutex> lock(mutex_);
      const Slot& slot = slots_[j];
      done_.wait(lock, [&] {
        return stop_ || !slot.pieceError.empty() || slot.pieceFailed || k < slot.nextWrite + streamWindow_;
      });
      skip = stop_ || !slot.pieceError.empty() || slot.pieceFailed;
    }
    std::optional<Slot::StreamPiece> made;
    std::string error;
    if (!skip) try {
        const size_t from = starts_[j][k];
        Bytes source = ReadRange(job.path, from, PieceEnd(j, k) - from, job.size, job.mtimeNs);
        std::optional<Bytes> deflated =
            compressor.Piece(source.data(), source.size(), level_, job.compression, k + 1 == starts_[j].size());
        if (deflated) made = Slot::StreamPiece{std::move(source), std::move(*deflated)};
      } catch (const std::exception& e) {
        error = e.what();
      }
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[j];
    if (!skip) NotePiece(slot, error, made.has_value());
    slot.streamPieces[k] = std::move(made);
    --slot.piecesLeft;
    if (!slot.writing) {
      slot.writing = true;
      while (slot.pieceError.empty() && !slot.pieceFailed && slot.nextWrite < slot.streamPieces.size() &&
             slot.streamPieces[slot.nextWrite]) {
        Slot::StreamPiece piece = std::move(*slot.streamPieces[slot.nextWrite]);
        slot.streamPieces[slot.nextWrite].reset();
        lock.unlock();
        std::string failed;
        try {
          WriteStreamedPiece(slot, piece);
        } catch (const std::exception& e) {
          failed = e.what();
        }
        lock.lock();
        if (!failed.empty() && slot.pieceError.empty()) slot.pieceError = failed;
        ++slot.nextWrite;
        done_.notify_all();
      }
      slot.writing = false;
      done_.notify_all();  // an error or a failed piece ends the waits too
    }
    if (slot.piecesLeft > 0 || slot.writing || slot.finishing) return false;
    slot.finishing = true;
    return true;
  }

  // Only the writing task touches the temporary file and the running checksums.
  static void WriteStreamedPiece(Slot& slot, const Slot::StreamPiece& piece) {
    if (!slot.spill) {
      slot.spill = NewSpill();
      // The method byte, then the zlib header libdeflate writes at its highest levels, as JoinPieces does.
      const uint8_t header[3] = {static_cast<uint8_t>(writer::Method::Zlib), 0x78, 0xDA};
      PutSpill(slot, header, sizeof header);
    }
    slot.checksum = writer::Checksum(piece.source.data(), piece.source.size(), slot.checksum);
    slot.adler = libdeflate_adler32(slot.adler, piece.source.data(), piece.source.size());
    PutSpill(slot, piece.deflated.data(), piece.deflated.size());
  }
  static void PutSpill(Slot& slot, const uint8_t* data, size_t size) {
    if (std::fwrite(data, 1, size, slot.spill.get()) != size)
      throw std::runtime_error(std::string("cannot write a temporary file: ") + std::strerror(errno));
    slot.spillLength += size;
  }

  // The end of a streamed file's stream, once every piece is written: the Adler-32 of the whole, and the
  // file checked against its size and time when the project was read. A piece that could not be joined
  // sends the file through the one-stream compressor instead.
  JobResult FinishStreamed(size_t j) {
    const Job& job = jobs_[j];
    JobResult r;
    Slot* slot;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot = &slots_[j];
      r.error = slot->pieceError;
    }
    if (!r.error.empty()) return r;
    try {
      if (job.size > 0xFFFFFFFFu) throw std::runtime_error("is 4 GiB or larger");
      r.size = static_cast<uint32_t>(job.size);
      if (slot->pieceFailed) {
        Streamed s = StreamSource(job.path, job.size, job.mtimeNs, writer::Method::Zlib, level_);
        r.checksum = s.checksum;
        r.spill = std::move(s.spill);
        r.spillLength = s.length;
        return r;
      }
      uint8_t trailer[4];
      for (int i = 0; i < 4; ++i) trailer[i] = static_cast<uint8_t>(slot->adler >> (24 - 8 * i));
      PutSpill(*slot, trailer, sizeof trailer);
      if (std::fflush(slot->spill.get()) != 0)
        throw std::runtime_error(std::string("cannot write a temporary file: ") + std::strerror(errno));
      CheckUnchanged(SourceFile(job.path).fd(), job.size, job.size, job.mtimeNs);
      r.checksum = slot->checksum;
      r.spill = std::move(slot->spill);
      r.spillLength = slot->spillLength;
    } catch (const std::exception& e) {
      r.error = e.what();
    }
    return r;
  }

  JobResult JoinJob(Compressor& compressor, size_t j) {
    if (streamed_[j]) return FinishStreamed(j);
    JobResult r;
    std::vector<std::optional<Bytes>> pieces;
    bool failed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Slot& slot = slots_[j];
      r.error = slot.pieceError;
      pieces = std::move(slot.pieces);
      failed = slot.pieceFailed;
    }
    if (!r.error.empty()) return r;
    try {
      std::shared_ptr<const Bytes> source = Source(j);
      const Bytes& data = *source;
      if (data.size() > 0xFFFFFFFFu) throw std::runtime_error("is 4 GiB or larger");
      r.size = static_cast<uint32_t>(data.size());
      r.checksum = writer::Checksum(data.data(), data.size());
      if (jobs_[j].wantVersion) r.version = ReadPeVersion(data.data(), data.size());
      if (failed) {
        r.stored = compressor.Stored(writer::Method::Zlib, data.data(), data.size(), level_, jobs_[j].compression);
      } else {
        std::vector<Bytes> raw;
        raw.reserve(pieces.size());
        for (std::optional<Bytes>& p : pieces) raw.push_back(std::move(*p));
        r.stored = JoinPieces(raw, data.data(), data.size(), 1);
        r.stored[0] = static_cast<uint8_t>(writer::Method::Zlib);
      }
    } catch (const std::exception& e) {
      r.error = e.what();
    }
    return r;
  }

  JobResult Run(Compressor& compressor, size_t j, Compression method, bool main) {
    const Job& job = jobs_[j];
    JobResult r;
    try {
      if (streamed_[j]) {
        // Each task of an "auto" job reads the file itself: reading twice costs less than holding it.
        if (job.size > 0xFFFFFFFFu) throw std::runtime_error("is 4 GiB or larger");
        Streamed s = StreamSource(job.path, job.size, job.mtimeNs,
                                  method == Compression::Zlib ? writer::Method::Zlib : writer::Method::Bzip2, level_);
        r.size = static_cast<uint32_t>(job.size);
        r.checksum = s.checksum;
        r.spill = std::move(s.spill);
        r.spillLength = s.length;
        return r;
      }
      std::shared_ptr<const Bytes> fromFile;
      if (!job.path.empty()) fromFile = Source(j);
      const Bytes& data = job.path.empty() ? job.memory : *fromFile;
      if (data.size() > 0xFFFFFFFFu) throw std::runtime_error("is 4 GiB or larger");
      if (main) {
        r.size = static_cast<uint32_t>(data.size());
        r.checksum = writer::Checksum(data.data(), data.size());
        if (job.wantVersion) r.version = ReadPeVersion(data.data(), data.size());
      }
      r.stored = compressor.Stored(method == Compression::Zlib ? writer::Method::Zlib : writer::Method::Bzip2,
                                   data.data(), data.size(), level_, job.compression);
    } catch (const std::exception& e) {
      r.error = e.what();
    }
    return r;
  }

  const std::vector<Job>& jobs_;
  Level level_;
  std::vector<Task> tasks_;
  std::vector<size_t> order_, firstTask_;
  std::vector<bool> started_, jobStarted_;
  std::vector<Slot> slots_;
  std::vector<bool> streamed_;               // per job: compressed a block at a time
  std::vector<std::vector<size_t>> starts_;  // per job: where the pieces of its zlib stream start, or none
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable room_, done_;
  size_t cursor_ = 0, taken_ = 0;
  size_t streamWindow_ = 4;  // pieces of a streamed file read ahead of its writer, at most
  uint64_t inFlight_ = 0;
  bool stop_ = false;
};

// Contents that are the same share one job (compressed the way its first use asks). Files are compared by
// size, then by two checksums, then byte for byte, so a collision can never merge different files.
class Dedupe {
 public:
  explicit Dedupe(std::vector<Job>& jobs) : jobs_(jobs) {}

  size_t AddMemory(Bytes bytes, Compression c) {
    for (size_t i : memoryJobs_)
      if (jobs_[i].memory == bytes) return i;
    Job j;
    j.size = bytes.size();
    j.memory = std::move(bytes);
    j.compression = c;
    jobs_.push_back(std::move(j));
    memoryJobs_.push_back(jobs_.size() - 1);
    return jobs_.size() - 1;
  }

  // Hash first: a file is fingerprinted only once another file of its size turns up (the first of that size
  // then too), and its bytes are compared only with the files of the same fingerprint, so the work grows with
  // the number of files, not with its square.
  size_t AddFile(const FileEntry& f, Compression c) {
    auto first = unhashedOfSize_.find(f.size);
    bool sizeSeen = first != unhashedOfSize_.end() || hashedSizes_.count(f.size) != 0;
    std::optional<Key> key;
    if (sizeSeen) {
      if (first != unhashedOfSize_.end()) {
        size_t earlier = first->second;
        byKey_[Fingerprint(jobs_[earlier].path, f.size)].push_back(earlier);
        unhashedOfSize_.erase(first);
        hashedSizes_.insert(f.size);
      }
      key = Fingerprint(f.source, f.size);
      for (size_t i : byKey_[*key])
        if (SameBytes(jobs_[i].path, f.source)) {
          jobs_[i].wantVersion = jobs_[i].wantVersion || f.versionFromFile || f.languageFromFile;
          return i;
        }
    }
    Job j;
    j.path = f.source;
    j.size = f.size;
    j.mtimeNs = f.mtimeNs;
    j.compression = c;
    j.wantVersion = f.versionFromFile || f.languageFromFile;
    j.origin = f.origin;
    jobs_.push_back(std::move(j));
    size_t index = jobs_.size() - 1;
    if (key)
      byKey_[*key].push_back(index);
    else
      unhashedOfSize_[f.size] = index;
    return index;
  }

 private:
  struct Key {
    uint64_t size;
    uint32_t crc, adler;
    bool operator<(const Key& o) const { return std::tie(size, crc, adler) < std::tie(o.size, o.crc, o.adler); }
  };
  // Plain reads: a stream object costs more to set up than a small file takes to read, and a tree of many
  // small files has thousands of them to look at.
  static Key FingerprintOf(const std::string& path, uint64_t size, std::vector<char>& buffer) {
    Key k{size, 0, 1};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return k;  // the compression reads it again and says why it cannot
    if (buffer.empty()) buffer.resize(1 << 20);
    while (true) {
      ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      k.crc = libdeflate_crc32(k.crc, buffer.data(), static_cast<size_t>(n));
      k.adler = libdeflate_adler32(k.adler, buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    return k;
  }
  Key Fingerprint(const std::string& path, uint64_t size) {
    auto known = known_.find(path);
    if (known != known_.end() && known->second.size == size) return known->second;
    // One buffer for all files: many small files of equal size are fingerprinted.
    return FingerprintOf(path, size, buffer_);
  }

 public:
  // The fingerprints of every file that shares its size with another, made side by side before the files
  // are added one by one: a tree of many small files has thousands of them.
  void FingerprintAhead(const std::vector<const FileEntry*>& files, unsigned threads) {
    std::unordered_map<uint64_t, size_t> ofSize;
    for (const FileEntry* f : files) ++ofSize[f->size];
    std::vector<const FileEntry*> wanted;
    std::unordered_set<std::string> seen;
    for (const FileEntry* f : files)
      if (ofSize[f->size] > 1 && seen.insert(f->source).second) wanted.push_back(f);
    std::vector<Key> keys(wanted.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
      std::vector<char> buffer;
      for (size_t i; (i = next++) < wanted.size();) keys[i] = FingerprintOf(wanted[i]->source, wanted[i]->size, buffer);
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < std::min<size_t>(threads, wanted.size() / 64 + 1); ++i) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
    for (size_t i = 0; i < wanted.size(); ++i) known_.emplace(wanted[i]->source, keys[i]);
  }

 private:
  static bool SameBytes(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
      fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
      fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
      if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
        return false;
    }
    return !fa == !fb;
  }

  std::vector<Job>& jobs_;
  std::vector<size_t> memoryJobs_;
  std::unordered_map<uint64_t, size_t> unhashedOfSize_;  // the only file of its size so far
  std::unordered_set<uint64_t> hashedSizes_;             // sizes whose files are all in byKey_
  std::map<Key, std::vector<size_t>> byKey_;
  std::vector<char> buffer_;
  std::unordered_map<std::string, Key> known_;  // fingerprints made ahead, by path
};

// ---- Progress line ----------------------------------------------------------------------------------------

std::string HumanBytes(uint64_t n) {
  char buf[32];
  if (n < 1024)
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(n));
  else if (n < (1u << 20))
    std::snprintf(buf, sizeof buf, "%.1f KiB", n / 1024.0);
  else if (n < (1ull << 30))
    std::snprintf(buf, sizeof buf, "%.1f MiB", n / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.2f GiB", n / 1073741824.0);
  return buf;
}

class Progress {
 public:
  Progress(bool on, size_t files, uint64_t bytes) : on_(on), files_(files), bytes_(bytes) {}
  void Update(size_t files, uint64_t in, uint64_t out, bool force = false) {
    if (!on_) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    constexpr int kWidth = 30;
    int filled = bytes_ ? static_cast<int>(in * kWidth / bytes_) : kWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r[%s] %llu/%llu files  %s/%s  ratio %d%%   ", bar.c_str(),
                 static_cast<unsigned long long>(files), static_cast<unsigned long long>(files_),
                 HumanBytes(in).c_str(), HumanBytes(bytes_).c_str(), in ? static_cast<int>(out * 100 / in) : 0);
    std::fflush(stderr);
    shown_ = true;
  }
  void Done() {
    if (shown_) std::fprintf(stderr, "\r%*s\r", 90, "");
  }

 private:
  bool on_, shown_ = false;
  size_t files_;
  uint64_t bytes_;
  std::chrono::steady_clock::time_point last_{};
};

// ---- Output files -----------------------------------------------------------------------------------------

// Temporary files of the running build, removed when the build fails or is interrupted.
constexpr int kMaxTempFiles = 1000;
char gTempFiles[kMaxTempFiles][4096];
std::atomic<int> gTempCount{0};

void OnSignal(int sig) {
  for (int i = 0; i < gTempCount.load(); ++i) ::unlink(gTempFiles[i]);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

class Outputs {
 public:
  ~Outputs() {
    if (!committed_)
      for (const auto& [tmp, final] : files_) ::unlink(tmp.c_str());
    gTempCount = 0;
  }
  // Returns the temporary name the data went to.
  std::string Write(const std::string& final, const Bytes& head, const std::vector<writer::ArchiveWriter::Piece>& rest,
                    const std::vector<SpillRef>& spills) {
    std::string tmp = final + ".tmp-" + std::to_string(::getpid());
    if (gTempCount < kMaxTempFiles && tmp.size() < sizeof gTempFiles[0]) {
      std::snprintf(gTempFiles[gTempCount.load()], sizeof gTempFiles[0], "%s", tmp.c_str());
      ++gTempCount;
    }
    // Made new, never through a name someone planted (a link would be followed, a file overwritten).
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("cannot create '" + tmp + "': " + std::strerror(errno));
    files_.emplace_back(tmp, final);
    auto put = [&](const uint8_t* data, size_t size) {
      size_t done = 0;
      while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          std::string why = n < 0 ? std::strerror(errno) : "nothing written";
          ::close(fd);
          throw std::runtime_error("cannot write '" + tmp + "': " + why);
        }
        done += static_cast<size_t>(n);
      }
    };
    put(head.data(), head.size());
    Bytes block;
    for (const writer::ArchiveWriter::Piece& piece : rest) {
      if (!piece.external) {
        put(piece.data, static_cast<size_t>(piece.size));
        continue;
      }
      // A spilled stream, copied a block at a time.
      const SpillRef& spill = spills[*piece.external];
      std::FILE* from = spill.file.get();
      block.resize(kStreamBlock);
      if (SeekSpill(from, spill.from + piece.externalFrom) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("cannot read a temporary file: ") + std::strerror(errno));
      }
      for (uint64_t left = piece.size; left > 0;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        if (std::fread(block.data(), 1, want, from) != want) {
          ::close(fd);
          throw std::runtime_error("cannot read a temporary file");
        }
        put(block.data(), want);
        left -= want;
      }
    }
    if (::close(fd) != 0) throw std::runtime_error("cannot write '" + tmp + "': " + std::strerror(errno));
    return tmp;
  }
  // Volume files first, the setup file last, so a setup file never stands without its volumes.
  void Commit() {
    for (auto it = files_.rbegin(); it != files_.rend(); ++it)
      if (std::rename(it->first.c_str(), it->second.c_str()) != 0)
        throw std::runtime_error("cannot rename '" + it->first + "' to '" + it->second + "': " + std::strerror(errno));
    committed_ = true;
  }

 private:
  std::vector<std::pair<std::string, std::string>> files_;  // the setup file first
  bool committed_ = false;
};

// The uninstaller stub signed in a temporary copy, so the image the archive carries is the signed one.
Bytes SignedCopy(const Bytes& image, const std::string& command) {
  std::string path = (fs::temp_directory_path() / "kestrin-uninst-XXXXXX.exe").string();
  int fd = ::mkstemps(path.data(), 4);
  if (fd < 0) throw std::runtime_error("--sign: cannot create a temporary copy of the uninstaller stub");
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{path};
  bool ok = ::write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("--sign: cannot write the temporary copy '" + path + "'");
  RunSignCommand(command, path);
  return ReadAll(path);
}

// What the signing command left must still be a program whose archive the setup program's reader loads.
void CheckSignedSetup(const std::string& path, bool wholeInOneFile) {
  Bytes image(64 * 1024);  // the headers lie at the start
  {
    std::ifstream f(path, std::ios::binary);
    f.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    image.resize(static_cast<size_t>(f.gcount()));
  }
  if (std::string why = NotA32BitProgram(image.data(), image.size()); !why.empty())
    throw std::runtime_error("--sign: the signed setup file is not a 32-bit Windows program (" + why +
                             "); check the signing command");
  SetupSession session;
  std::string why = !session.Open(path)                      ? session.error()
                    : wholeInOneFile && session.incomplete() ? "its payload area is cut short"
                                                             : "";
  if (!why.empty())
    throw std::runtime_error("--sign: the signed setup file does not load as a setup program (" + why +
                             "); check the signing command");
  if (!wholeInOneFile) return;  // the volume files are not in place yet; their payloads were never signed
  // Every payload read back as verify reads it: a signer that changed a byte of the archive is caught.
  std::ostringstream report, faults;
  if (RunVerify(path, false, report, faults) != 0) {
    std::string first = faults.str().substr(0, faults.str().find('\n'));
    std::string prefix = "kestrin verify: " + path + ": ";
    if (first.compare(0, prefix.size(), prefix) == 0) first.erase(0, prefix.size());
    throw std::runtime_error("--sign: the signed setup file does not verify (" + first +
                             "); check the signing command");
  }
}

// A record's zlib stream; a large one (the item list of many files) made in pieces side by side, so that it
// takes no longer than its bzip2 stream made beside it.
Bytes RecordZlib(const Bytes& content) {
  std::vector<size_t> starts = PieceStarts(content.size(), kRecordPieceSize);
  if (starts.empty()) return writer::Compress(writer::Method::Zlib, content.data(), content.size(), kRecordLevel);
  std::vector<std::optional<Bytes>> pieces(starts.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    libdeflate_compressor* c = libdeflate_alloc_compressor(kRecordLevel);
    if (!c) return;
    for (size_t k; (k = next++) < starts.size();) {
      size_t end = k + 1 < starts.size() ? starts[k + 1] : content.size();
      pieces[k] = DeflatePiece(c, content.data() + starts[k], end - starts[k], k + 1 == starts.size());
    }
    libdeflate_free_compressor(c);
  };
  const size_t helpers = std::min<size_t>(starts.size(), std::max(1u, std::thread::hardware_concurrency())) - 1;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  std::vector<Bytes> raw;
  for (std::optional<Bytes>& piece : pieces) {
    if (!piece) return writer::Compress(writer::Method::Zlib, content.data(), content.size(), kRecordLevel);
    raw.push_back(std::move(*piece));
  }
  return JoinPieces(raw, content.data(), content.size(), 0);
}

// Records are small next to the payloads: each gets whichever method makes it smaller (zlib on a tie).
// Both streams are made at once, and the chosen one is stored as made rather than compressed again.
void AddCompressedRecord(writer::ArchiveWriter& w, uint16_t tag, const Bytes& content) {
  if (content.size() > 0xFFFFFFFFu) throw std::runtime_error("a record larger than 4 GiB");
  auto bzip2 = std::async(std::launch::async, [&content] {
    return writer::Compress(writer::Method::Bzip2, content.data(), content.size(), 9);
  });
  Bytes zlib = RecordZlib(content);
  Bytes other = bzip2.get();
  bool useBzip2 = other.size() < zlib.size();
  w.AddCompressedRecord(tag, static_cast<uint32_t>(content.size()),
                        useBzip2 ? writer::Method::Bzip2 : writer::Method::Zlib, useBzip2 ? other : zlib);
}

// ---- The stages of a build ----------------------------------------------------------------------------------

// The output path checked, and the signing command, before anything is read.
void CheckOptions(const BuildOptions& options, const Project& p, BuildSummary& summary) {
  summary.output = options.output.empty() ? p.output : options.output;
  std::error_code ec;
  if (fs::is_directory(summary.output, ec)) Fail(p, 0, "the output '" + summary.output + "' is a folder");
  if (!options.sign.empty()) {
    try {
      SignCommandFor(options.sign, "");
    } catch (const std::runtime_error& e) {
      Fail(p, 0, e.what());
    }
  }
}

struct Stubs {
  std::string setupPath, uninstallerPath;
  Bytes setup;
  std::optional<Bytes> uninstaller;  // signed when the build signs
};

// The setup program stub, and the uninstaller stub when a part wants one: a product never loses its
// uninstaller silently because the stub is missing.
Stubs ReadStubs(const BuildOptions& options, const Project& p) {
  Stubs stubs;
  std::string setupStub = options.setupStub ? *options.setupStub : FindStub("setup.exe");
  if (setupStub.empty()) Fail(p, 0, "the setup program stub setup.exe was not found (build it with scripts/build)");
  stubs.setupPath = setupStub;
  try {
    stubs.setup = ReadAll(setupStub);
  } catch (const std::exception& e) {
    Fail(p, 0, "the setup program stub '" + setupStub + "' " + e.what());
  }
  if (std::string why = NotA32BitProgram(stubs.setup.data(), stubs.setup.size()); !why.empty())
    Fail(p, 0, "the setup program stub '" + setupStub + "' is not a 32-bit Windows program (" + why + ")");
  bool wantsUninstaller = false;
  for (const PartSpec& part : p.parts) wantsUninstaller = wantsUninstaller || part.uninstallerItem;
  if (!wantsUninstaller) return stubs;
  std::string path = options.uninstallerStub ? *options.uninstallerStub : FindStub("uninst.exe");
  if (path.empty()) {
    const PartSpec* first = nullptr;
    for (const PartSpec& part : p.parts)
      if (!first && part.uninstallerItem) first = &part;
    Fail(p, first->origin.line,
         "this part has an uninstaller, but the uninstaller stub uninst.exe was not found (give it with "
         "--uninstaller-stub, or set uninstaller = false in each [[part]] to build without one)");
  }
  stubs.uninstallerPath = path;
  try {
    stubs.uninstaller = ReadAll(path);
  } catch (const std::exception& e) {
    Fail(p, 0, "the uninstaller stub '" + path + "' " + e.what());
  }
  if (std::string why = NotA32BitProgram(stubs.uninstaller->data(), stubs.uninstaller->size()); !why.empty())
    Fail(p, 0, "the uninstaller stub '" + path + "' is not a 32-bit Windows program (" + why + ")");
  if (!options.sign.empty()) {
    try {
      stubs.uninstaller = SignedCopy(*stubs.uninstaller, options.sign);
    } catch (const std::exception& e) {
      Fail(p, 0, std::string(e.what()) + " (the uninstaller stub '" + path + "')");
    }
    if (std::string why = NotA32BitProgram(stubs.uninstaller->data(), stubs.uninstaller->size()); !why.empty())
      Fail(p, 0,
           "--sign: the signed uninstaller stub is not a 32-bit Windows program (" + why +
               "); check the signing command");
  }
  return stubs;
}

// A file the build writes must be a new name or a regular file that is none of the build's inputs: renaming
// onto a device or a pipe would replace it, and onto an input would destroy it.
void CheckOutputName(const Project& p, const Stubs& stubs, const std::string& output) {
  struct stat st {};
  if (::lstat(output.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;
    Fail(p, 0, "the output '" + output + "' cannot be checked: " + std::strerror(errno));
  }
  std::error_code ec;
  if (fs::is_directory(output, ec)) Fail(p, 0, "the output '" + output + "' is a folder");
  if (S_ISLNK(st.st_mode))
    Fail(p, 0, "the output '" + output + "' is a symbolic link; give the file it points to, or a new name");
  if (!S_ISREG(st.st_mode))
    Fail(p, 0,
         "the output '" + output + "' is not a regular file (a device, pipe or socket); give a file or a new name");
  std::vector<std::pair<std::string, std::string>> inputs = {{p.file, "the project file"},
                                                             {stubs.setupPath, "the setup program stub"},
                                                             {stubs.uninstallerPath, "the uninstaller stub"}};
  for (const std::string& in : p.inputs) inputs.emplace_back(in, "an input of this build");
  for (const auto& [path, what] : inputs)
    if (!path.empty() && fs::equivalent(path, output, ec))
      Fail(p, 0, "the output '" + output + "' is " + what + " ('" + path + "'); give another output name");
}

// The output must not be one of its own inputs.
void CheckOutputIsNoInput(const Project& p, const std::string& output) {
  std::error_code ec;
  // No output yet: no source is it. Else only a source of its size can be, and only those are looked at.
  const uint64_t size = fs::file_size(output, ec);
  if (ec) return;
  for (const PartSpec& part : p.parts)
    for (const FileEntry& f : part.files)
      if (f.size == size && fs::equivalent(f.source, output, ec))
        Fail(p, f.origin.line, "'" + f.source + "' is the output of this build; leave it out of the sources");
}

// Archive-wide records: settings with the wizard's templates, images, background, uninstaller, preview.
void AddArchiveRecords(writer::ArchiveWriter& w, const Project& p, const std::optional<Bytes>& uninstaller) {
  std::vector<const PackedImage*> images;
  ThemeInput themeIn{p.settings.wizardWidth, p.settings.wizardHeight, 0, 0};
  if (p.sideImage) {
    images.push_back(&*p.sideImage);
    themeIn.sideImage = static_cast<uint32_t>(images.size());
  }
  if (p.headerImage) {
    images.push_back(&*p.headerImage);
    themeIn.headerImage = static_cast<uint32_t>(images.size());
  }
  Theme theme;
  try {
    theme = BuildTheme(themeIn);
  } catch (const std::runtime_error& e) {
    Fail(p, 0, std::string("wizard.width/height: ") + e.what());
  }
  writer::Settings settings = p.settings;
  settings.pageTemplates = theme.pageTemplates;
  settings.buttonTemplates = theme.buttonTemplates;
  settings.buttonBarHeight = theme.buttonBarHeight;
  settings.buttonBarColor = theme.buttonBarColor;
  settings.frameFlags = theme.frameFlags;
  AddCompressedRecord(w, kTagSetupSettings, writer::BuildSetupSettings(settings));
  if (p.rollback) {
    const uint32_t options = runopt::kRollbackOnFailure;
    w.AddRecord(kTagRunOptions, writer::Bytes{static_cast<uint8_t>(options), 0, 0, 0}, writer::Method::Stored);
  }
  if (!images.empty()) AddCompressedRecord(w, kTagBitmapSet, BitmapSet(images));
  if (!p.backgroundImages.empty()) {
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (const BackgroundImageSpec& b : p.backgroundImages) sizes.emplace_back(b.screenWidth, b.screenHeight);
    AddCompressedRecord(w, kTagScreenVariantTable, writer::BuildScreenVariantTable(sizes));
    for (const BackgroundImageSpec& b : p.backgroundImages)
      AddCompressedRecord(w, kTagBackgroundImage, BmpFile(b.image));
  }
  if (p.backgroundTitle) {
    Bytes title(p.backgroundTitle->begin(), p.backgroundTitle->end());
    title.push_back(0);
    AddCompressedRecord(w, kTagBackgroundTitle, title);
    AddCompressedRecord(w, kTagTitleStyle, *p.titleStyle);
  }
  if (uninstaller) AddCompressedRecord(w, kTagUninstallerImage, *uninstaller);
  if (p.preview) w.AddRawRecord(kTagPreviewRecord, 0, writer::BuildPreviewRecord(p.preview->first, p.preview->second));
}

unsigned ThreadCount(const BuildOptions& options) {
  return options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
}

// Payload jobs in archive order: per part its uninstaller texts, then its files; identical contents share one.
struct PayloadPlan {
  std::vector<Job> jobs;
  std::vector<std::optional<size_t>> uninstallerJob;  // per part
  std::vector<std::vector<size_t>> fileJobs;          // per part and file
  uint64_t inputBytes = 0;
  size_t files = 0;
};

PayloadPlan PlanPayloads(const Project& p, unsigned threads) {
  PayloadPlan plan;
  Dedupe dedupe(plan.jobs);
  std::vector<const FileEntry*> files;
  for (const PartSpec& part : p.parts)
    for (const FileEntry& f : part.files) files.push_back(&f);
  dedupe.FingerprintAhead(files, threads);
  plan.uninstallerJob.resize(p.parts.size());
  plan.fileJobs.resize(p.parts.size());
  for (size_t i = 0; i < p.parts.size(); ++i) {
    const PartSpec& part = p.parts[i];
    if (part.uninstallerItem)
      plan.uninstallerJob[i] = dedupe.AddMemory(UninstallerPayload(part.uninstallerTexts), Compression::Zlib);
    for (const FileEntry& f : part.files) {
      plan.fileJobs[i].push_back(dedupe.AddFile(f, f.compression.value_or(p.compression)));
      plan.inputBytes += f.size;
      ++plan.files;
    }
  }
  return plan;
}

struct Payloads {
  std::vector<writer::PayloadRef> refs;            // per job
  std::vector<std::optional<PeVersion>> versions;  // per job, when asked for
  std::vector<SpillRef> spills;                    // the external payloads of the writer, by id
};

// Compresses the jobs on the thread pool and adds them to the payload area in job order. `meanwhile` runs
// on this thread while the pool starts on the jobs, before the first payload is added.
Payloads CompressPayloads(const BuildOptions& options, const Project& p, const std::vector<Job>& jobs,
                          writer::ArchiveWriter& w, const std::function<void()>& meanwhile) {
  uint64_t jobBytes = 0;
  for (const Job& j : jobs) jobBytes += j.size;
  unsigned threads = ThreadCount(options);
  Payloads out;
  Progress progress(options.progress, jobs.size(), jobBytes);
  Pool pool(jobs, p.level, threads, options.streamThreshold, options.pieceSize);
  meanwhile();
  Spill shared;  // the streamed payloads past kOwnSpills, back to back
  uint64_t in = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    JobResult r = pool.Take(i);
    if (!r.error.empty()) {
      pool.Stop();
      progress.Done();
      Fail(p, jobs[i].origin.line, jobs[i].origin.what + " " + r.error);
    }
    // Offsets and lengths in the item records are 32-bit: stop as soon as the area would outgrow them.
    if (w.payloadSize() + r.Length() > options.payloadLimit) {
      pool.Stop();
      progress.Done();
      Fail(p, jobs[i].origin.line,
           "the compressed payload area grows past " + std::to_string(options.payloadLimit) + " bytes at " +
               (jobs[i].origin.what.empty() ? std::string("the uninstaller texts") : jobs[i].origin.what) +
               ": payload offsets must fit in 32 bits (a setup holds less than 4 GiB of compressed files)");
    }
    if (r.spill) {
      out.refs.push_back(w.AddExternalPayload(r.spillLength, r.size, r.checksum, out.spills.size()));
      if (out.spills.size() < kOwnSpills) {
        out.spills.push_back({std::move(r.spill), 0});
      } else {
        try {
          if (!shared) shared = NewSpill();
          out.spills.push_back({shared, AppendSpill(shared.get(), r.spill.get(), r.spillLength)});
        } catch (const std::exception& e) {
          pool.Stop();
          progress.Done();
          Fail(p, jobs[i].origin.line, e.what());
        }
      }
    } else {
      out.refs.push_back(w.AddStoredPayload(std::move(r.stored), r.size, r.checksum));
    }
    out.versions.push_back(r.version);
    in += jobs[i].size;
    progress.Update(i + 1, in, w.payloadSize());
  }
  progress.Update(jobs.size(), in, w.payloadSize(), true);
  progress.Done();
  return out;
}

// A file's item with its payload fields, and the version and language read from the file when asked.
writer::Item FileItem(const Project& p, const FileEntry& f, const writer::PayloadRef& ref,
                      const std::optional<PeVersion>& v) {
  writer::Item it = f.item;
  it.payloadOffset = ref.offset;
  it.payloadLength = ref.length;
  it.fileSize = ref.size;
  it.fileChecksum = ref.checksum;
  if (!f.versionFromFile && !f.languageFromFile) return it;
  if (!v)
    Fail(p, f.origin.line,
         "'" + f.source +
             "' has no version resource to check against; give version_check = "
             "\"1.2.3.4\" or language_check = 0x0409 instead of true");
  if (f.versionFromFile || !(it.itemFlags & item::kVersionCheck)) {
    it.fileVersionMS = v->fileVersionMS;
    it.fileVersionLS = v->fileVersionLS;
  }
  if (f.languageFromFile) {
    if (!v->language)
      Fail(p, f.origin.line,
           "'" + f.source +
               "' has no translation table for language_check; give the "
               "language id, such as language_check = 0x0409");
    it.languageId = *v->language;
  }
  return it;
}

// Per part: PartRecord, RegistryList, ItemList.
void AddPartRecords(writer::ArchiveWriter& w, Project& p, const PayloadPlan& plan, const Payloads& payloads) {
  for (size_t i = 0; i < p.parts.size(); ++i) {
    PartSpec& part = p.parts[i];
    if (part.uninstallerItem && part.addRemoveDefault) part.record.partFlags |= part::kAddRemoveEntry;
    AddCompressedRecord(w, kTagPartRecord, writer::BuildPartRecord(part.record));
    if (part.record.partFlags & part::kAddRemoveEntry) {
      const uint16_t flags = addremove::kNoModify | addremove::kNoRepair | addremove::kQuietUninstall |
                             addremove::kEstimatedSize | addremove::kInstallLocation;
      AddCompressedRecord(
          w, kTagAddRemoveDetails,
          writer::BuildAddRemoveDetails(
              flags, {p.versionText, p.publisherText, p.icon.empty() ? "" : "#InstallDir#\\" + p.icon, p.url}));
    }

    std::vector<writer::RegistryKey> keys;
    if (part.record.partFlags & part::kAddRemoveEntry)
      keys.push_back({0x80000002u, kUninstallKey + *part.record.displayName});
    keys.insert(keys.end(), part.registryKeys.begin(), part.registryKeys.end());
    if (!keys.empty()) AddCompressedRecord(w, kTagRegistryList, writer::BuildRegistryList(keys));

    std::vector<writer::Item> items;
    if (part.uninstallerItem) {
      writer::Item u = *part.uninstallerItem;
      const writer::PayloadRef& ref = payloads.refs[*plan.uninstallerJob[i]];
      u.payloadOffset = ref.offset;
      u.payloadLength = ref.length;
      u.fileSize = ref.size;
      u.fileChecksum = 0;  // the uninstaller's own file is never checked
      items.push_back(u);
    }
    items.insert(items.end(), part.folders.begin(), part.folders.end());
    for (size_t k = 0; k < part.files.size(); ++k) {
      size_t job = plan.fileJobs[i][k];
      items.push_back(FileItem(p, part.files[k], payloads.refs[job], payloads.versions[job]));
    }
    items.insert(items.end(), part.externalFiles.begin(), part.externalFiles.end());
    AddCompressedRecord(w, kTagItemList, writer::BuildItemList(items));
  }
}

// The setup file and its volume files through temporary names, signed, then renamed into place.
void WriteOutputs(const BuildOptions& options, const Project& p, const Stubs& stubs, const writer::ArchiveWriter& w,
                  const std::vector<SpillRef>& spills, BuildSummary& summary, std::ostream& warn) {
  std::vector<writer::FilePlan> files;
  try {
    writer::VolumeSplit split;
    split.maxFileSize = p.volumeSize;
    files = w.Plan(split);
  } catch (const std::runtime_error& e) {
    Fail(p, p.volumeSize ? p.volumeOrigin.line : 0, std::string(p.volumeSize ? "setup.volume_size: " : "") + e.what());
  }
  const size_t volumes = files.size() - 1;
  auto bytesOf = [&](const writer::FilePlan& f) { return w.Pieces(f.payloadFrom, f.payloadSize); };
  for (size_t v = 1; v <= volumes; ++v)
    CheckOutputName(p, stubs, writer::VolumeFileName(summary.output, static_cast<int>(v)));
  std::error_code ec;
  fs::path parent = fs::path(summary.output).parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) Fail(p, 0, "cannot create the folder '" + parent.string() + "': " + ec.message());
  }
  try {
    Outputs out;
    std::string setupTemp = out.Write(summary.output, files[0].head, bytesOf(files[0]), spills);
    if (!options.sign.empty()) {
      RunSignCommand(options.sign, setupTemp);
      CheckSignedSetup(setupTemp, volumes == 0);
    }
    summary.outputBytes = fs::file_size(setupTemp);
    for (size_t v = 1; v <= volumes; ++v) {
      std::string name = writer::VolumeFileName(summary.output, static_cast<int>(v));
      out.Write(name, files[v].head, bytesOf(files[v]), spills);
      summary.volumes.push_back(name);
      summary.outputBytes += files[v].head.size() + files[v].payloadSize;
    }
    out.Commit();
  } catch (const std::runtime_error& e) {
    Fail(p, 0, e.what());
  }
  std::string stale = writer::VolumeFileName(summary.output, static_cast<int>(volumes + 1));
  if (fs::exists(stale, ec))
    warn << p.file << ": warning: '" << stale << "' is left from an earlier build and does not belong to this one\n";
}

}  // namespace

BuildSummary Build(const BuildOptions& options, std::ostream& warn) {
  auto start = std::chrono::steady_clock::now();
  Project p = LoadProject(options.project, options.defines);
  for (const std::string& w : p.warnings) warn << w << "\n";
  BuildSummary summary;
  CheckOptions(options, p, summary);
  Stubs stubs = ReadStubs(options, p);
  CheckOutputName(p, stubs, summary.output);
  CheckOutputIsNoInput(p, summary.output);

  writer::ArchiveWriter w;
  w.SetStub(stubs.setup);
  PayloadPlan plan = PlanPayloads(p, ThreadCount(options));
  // The archive-wide records do not depend on the payloads: they are compressed while the pool works.
  Payloads payloads = CompressPayloads(options, p, plan.jobs, w, [&] { AddArchiveRecords(w, p, stubs.uninstaller); });
  summary.files = plan.files;
  summary.payloads = plan.jobs.size();
  summary.inputBytes = plan.inputBytes;
  summary.payloadBytes = w.payloadSize();
  AddPartRecords(w, p, plan, payloads);
  WriteOutputs(options, p, stubs, w, payloads.spills, summary, warn);
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary;
}

int RunBuild(const BuildOptions& options, std::ostream& out, std::ostream& err) {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  try {
    BuildSummary s = Build(options, err);
    if (!options.quiet) {
      char line[512];
      std::string volumes = s.volumes.empty() ? "" : " + " + Count(s.volumes.size(), "volume file");
      std::snprintf(line, sizeof line, "built %s%s: %s (%s), %s in, %s of payload, %s out, %.2f s", s.output.c_str(),
                    volumes.c_str(), Count(s.files, "file").c_str(), Count(s.payloads, "payload").c_str(),
                    HumanBytes(s.inputBytes).c_str(), HumanBytes(s.payloadBytes).c_str(),
                    HumanBytes(s.outputBytes).c_str(), s.seconds);
      out << line << "\n";
    }
    return 0;
  } catch (const ProjectError& e) {
    err << e.what() << "\n";
  } catch (const std::exception& e) {
    err << options.project << ": " << e.what() << "\n";
  }
  return 1;
}

}  // namespace kestrin::builder
