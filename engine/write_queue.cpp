// The write queue: a ring of jobs, filled by the run's thread and written by three helper threads that
// poll it. Under a server-based system every signal is one more round trip, so a thread with nothing to
// do spins a while first and only then waits for a signal, which the other side raises only when it
// knows someone waits.
#include "engine/write_queue.h"

#include "archive/bytes.h"
#include "archive/items.h"
#include "engine/engine.h"
#include "paths/paths.h"
#include "platform/platform.h"

namespace kestrin {

namespace {

constexpr uint32_t kWriters = 3;
constexpr uint32_t kYieldsBeforeSleeping = 256;

struct Queue {
  WriteJob* slots;
  uint32_t head;       // oldest job not retired (the run's thread only)
  uint32_t submitted;  // jobs handed over so far (written by the run's thread)
  uint32_t claimed;    // jobs a writer has taken
  uint32_t bytes;
  int32_t stop;
  bool started;
  Thread writers[kWriters];
  uint32_t writerCount;        // 0 after starting: this thread writes the jobs itself
  Signal work;                 // raised for waiting writers when a job comes
  Signal done;                 // raised for the run's thread when it waits for a job
  uint32_t idleWriters;        // writers waiting for work
  uint32_t runWaiting;         // the run's thread waits for a job
  char folder[kPathCapacity];  // with its backslash; empty when closed
  char source[kPathCapacity];  // the setup file the writers decode from
  File inlineSource;           // the reading handle of this thread when it writes the jobs itself
};
Queue queue;

uint32_t Load(const uint32_t* v) { return __atomic_load_n(v, __ATOMIC_SEQ_CST); }
void Store(uint32_t* v, uint32_t x) { __atomic_store_n(v, x, __ATOMIC_SEQ_CST); }
int32_t LoadStage(const WriteJob* job) { return __atomic_load_n(&job->stage, __ATOMIC_SEQ_CST); }
void StoreStage(WriteJob* job, int32_t stage) { __atomic_store_n(&job->stage, stage, __ATOMIC_SEQ_CST); }

WriteJob* Slot(uint32_t n) { return &queue.slots[n % kWriteJobSlots]; }

// The job's own name in the queue's folder; one left by a run that ended abruptly is ours to replace.
File CreateTemp(WriteJob* job) {
  int error = 0;
  File f = CreateExclusiveFile(job->temp, &error);
  if (!IsValidFile(f) && (error == kErrorFileExists || error == kErrorAlreadyExists) && RemoveFile(job->temp) == 0)
    f = CreateExclusiveFile(job->temp, &error);
  return f;
}

// Decodes the job's stream into its own buffer: true when it gave exactly the size and checksum.
bool Decode(WriteJob* job, File& source) {
  if (!IsValidFile(source)) source = OpenFile(queue.source, kOpenRead);
  if (!IsValidFile(source) || SeekFromStart(source, job->sourceOffset) != job->sourceOffset) return false;
  job->data = job->size ? static_cast<uint8_t*>(Allocate(job->size)) : nullptr;
  if (job->size && !job->data) return false;
  uint32_t got = 0, checksum = 0;
  if (InflateStreamToMemory(job->data, source, job->streamLength, &got, &checksum, job->size) == 0 &&
      got == job->size && checksum == job->checksum)
    return true;
  Release(job->data);  // the run's thread reads it again
  return false;
}

// Written, timed and named while open, so the target name only ever shows a complete file.
int32_t WriteJobFile(WriteJob* job, File& source) {
  if (job->decodeHere && !Decode(job, source)) return kJobNotPlaced;
  File f = CreateTemp(job);
  if (!IsValidFile(f)) return kJobNotPlaced;
  bool written = job->size == 0 || WriteExact(f, job->data, job->size) == 0;
  if (written && job->hasTimes) SetFileTimes(f, &job->times[0], &job->times[1], &job->times[2]);
  bool placed = written && RenameOpenFile(f, job->target) == kErrorNone;
  CloseFile(f);
  if (placed) return kJobPlaced;
  RemoveFile(job->temp);
  return kJobNotPlaced;
}

void RunJob(WriteJob* job, File& source) {
  StoreStage(job, WriteJobFile(job, source));
  if (Load(&queue.runWaiting)) RaiseSignal(queue.done);
}

uint32_t WriterMain(void*) {
  uint32_t idle = 0;
  File source = KESTRIN_INVALID_FILE;
  for (;;) {
    uint32_t claimed = Load(&queue.claimed);
    if (claimed != Load(&queue.submitted)) {
      if (__atomic_compare_exchange_n(&queue.claimed, &claimed, claimed + 1, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST)) {
        WriteJob* job = Slot(claimed);
        StoreStage(job, kJobRunning);
        RunJob(job, source);
        idle = 0;
      }
      continue;
    }
    if (__atomic_load_n(&queue.stop, __ATOMIC_SEQ_CST)) {
      if (IsValidFile(source)) CloseFile(source);
      return 0;
    }
    if (++idle < kYieldsBeforeSleeping) {
      YieldThread();
      continue;
    }
    // Announced first, then looked again: a job handed over in between is seen or signalled.
    __atomic_fetch_add(&queue.idleWriters, 1, __ATOMIC_SEQ_CST);
    if (Load(&queue.claimed) == Load(&queue.submitted) && !__atomic_load_n(&queue.stop, __ATOMIC_SEQ_CST))
      WaitForSignal(queue.work, 50);
    __atomic_fetch_sub(&queue.idleWriters, 1, __ATOMIC_SEQ_CST);
    idle = 0;
  }
}

void StartWriters() {
  queue.started = true;
  queue.writerCount = 0;
  __atomic_store_n(&queue.stop, 0, __ATOMIC_SEQ_CST);
  queue.work = CreateSignal();
  queue.done = CreateSignal();
  for (uint32_t i = 0; i < kWriters; ++i) {
    Thread t = StartThread(WriterMain, nullptr);
    if (!t) break;
    queue.writers[queue.writerCount++] = t;
  }
}

// "NN.$$A" in the queue's folder: the name of whoever holds slot NN.
void SlotFileName(char* path, uint32_t slot) {
  CopyText(path, queue.folder, kPathCapacity);
  const uint32_t length = TextLength(path);
  const char name[] = {static_cast<char>('0' + slot / 10), static_cast<char>('0' + slot % 10), '.', '$', '$', 'A', 0};
  CopyText(path + length, name, kPathCapacity - length);
}

// Removes the folder. Every job removes its own file, so only a folder that does not go (a name left by a
// run that ended abruptly) has its names removed first, each a request.
void CloseWriteFolder() {
  if (!queue.folder[0]) return;
  if (!RemoveFolder(queue.folder) && FolderExists(queue.folder)) {
    char path[kPathCapacity];
    for (uint32_t slot = 0; slot < kWriteJobSlots; ++slot) {
      SlotFileName(path, slot);
      RemoveFile(path);
    }
    RemoveFolder(queue.folder);
  }
  queue.folder[0] = 0;
  if (IsValidFile(queue.inlineSource)) CloseFile(queue.inlineSource);
  queue.inlineSource = KESTRIN_INVALID_FILE;
}

// Without writers: the jobs not yet written, the newest first.
void WriteWaitingJobsHere() {
  for (uint32_t n = queue.submitted; n != queue.head;) {
    WriteJob* job = Slot(--n);
    if (job->stage == kJobQueued) RunJob(job, queue.inlineSource);
  }
  queue.claimed = queue.submitted;
}

}  // namespace

bool OpenWriteQueue(const char* parent, const char* source) {
  if (queue.folder[0]) return true;
  CopyText(queue.source, source, kPathCapacity);
  char folder[kPathCapacity];
  CopyText(folder, parent, kPathCapacity);
  AddTrailingBackslash(folder, kPathCapacity);
  const uint32_t length = TextLength(folder);
  // Room for the folder's name, a backslash and "NN.$$A".
  if (length + 20 >= kPathCapacity) return false;
  CopyText(folder + length, "~queue.$$A", kPathCapacity - length);
  if (!CreateFolder(folder) && !FolderExists(folder)) return false;
  AddTrailingBackslash(folder, kPathCapacity);
  CopyText(queue.folder, folder, kPathCapacity);
  return true;
}

bool OnQueueDrive(const char* target) {
  const char* a = queue.folder;
  if (!a[0]) return false;
  // The same drive letter, or the same \\server\share.
  uint32_t n = 2, slashes = 0;
  if (a[0] == '\\' && a[1] == '\\') {
    for (n = 2; a[n] && slashes < 2; ++n)
      if (a[n] == '\\') ++slashes;
  }
  for (uint32_t i = 0; i < n; ++i) {
    char x = a[i], y = target[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y || !y) return false;
  }
  return true;
}

WriteJob* NewWriteJob() {
  if (!queue.slots) {
    queue.slots = static_cast<WriteJob*>(AllocateZeroed(kWriteJobSlots * sizeof(WriteJob)));
    if (!queue.slots) return nullptr;
  }
  if (queue.submitted - queue.head >= kWriteJobSlots) return nullptr;
  const uint32_t slot = queue.submitted % kWriteJobSlots;
  WriteJob* job = Slot(slot);
  job->data = nullptr;
  job->size = 0;
  job->hasTimes = false;
  job->decodeHere = false;
  SlotFileName(job->temp, slot);
  return job;
}

void SubmitWriteJob(WriteJob* job) {
  if (!queue.started) StartWriters();
  queue.bytes += job->size;
  StoreStage(job, kJobQueued);
  Store(&queue.submitted, queue.submitted + 1);
  if (Load(&queue.idleWriters)) RaiseSignal(queue.work);
}

uint32_t WriteJobCount() { return queue.submitted - queue.head; }

uint32_t QueuedBytes() { return queue.bytes; }

WriteJob* WriteJobAt(uint32_t n) { return n < WriteJobCount() ? Slot(queue.head + n) : nullptr; }

bool WriteJobDone(const WriteJob* job) {
  int32_t stage = LoadStage(job);
  return stage == kJobPlaced || stage == kJobNotPlaced;
}

void WaitForWriteJob(WriteJob* job) {
  if (queue.writerCount == 0) WriteWaitingJobsHere();
  for (uint32_t spins = 0; !WriteJobDone(job); ++spins) {
    if (spins < kYieldsBeforeSleeping) {
      YieldThread();
      continue;
    }
    Store(&queue.runWaiting, 1);
    if (!WriteJobDone(job)) WaitForSignal(queue.done, 50);
    Store(&queue.runWaiting, 0);
  }
}

void WaitForAllWriteJobs() {
  for (uint32_t n = 0; n < WriteJobCount(); ++n) WaitForWriteJob(WriteJobAt(n));
}

void RetireOldestWriteJob() {
  WriteJob* job = WriteJobAt(0);
  if (!job) return;
  queue.bytes -= job->size;
  Release(job->data);
  job->stage = kJobFree;
  ++queue.head;
}

void StopWriters() {
  if (!queue.started) {
    CloseWriteFolder();
    return;
  }
  __atomic_store_n(&queue.stop, 1, __ATOMIC_SEQ_CST);
  for (uint32_t i = 0; i < queue.writerCount; ++i) RaiseSignal(queue.work);
  for (uint32_t i = 0; i < queue.writerCount; ++i) JoinThread(queue.writers[i]);
  CloseSignal(queue.work);
  CloseSignal(queue.done);
  queue.work = queue.done = nullptr;
  queue.writerCount = 0;
  queue.started = false;
  while (WriteJobCount()) RetireOldestWriteJob();
  Release(queue.slots);
  queue.head = queue.submitted = queue.claimed = 0;
  CloseWriteFolder();
}

}  // namespace kestrin
