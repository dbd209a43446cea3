// New files decoded and written by three helper threads while the run's own thread takes the next
// items: each round trip to the system then overlaps the others. The queue only decodes, writes, names
// and closes files; what its results mean for the run is decided on the run's thread, in item order
// (install_item.cpp).
#pragma once
#include <stdint.h>

#include "archive/layout.h"

namespace kestrin {

enum WriteJobStage : int32_t {
  kJobFree = 0,
  kJobQueued = 1,
  kJobRunning = 2,
  kJobPlaced = 3,     // complete under its target name
  kJobNotPlaced = 4,  // nothing of it exists: no temporary name, a failed write, or the target taken
};

struct WriteJob {
  uint8_t* item;
  int32_t index;
  uint32_t folderMark;  // folders made for queued items before this one's (install_item.cpp)
  uint16_t input;
  bool hasTimes;
  uint8_t* data;  // owned by the job, freed when it is retired; made by the writer when decodeHere
  uint32_t size;
  // A zlib stream the writer decodes itself from its own handle of the setup file: streamLength bytes
  // at sourceOffset. The size and checksum are checked before any file exists; a stream that does not
  // give them leaves the job not placed (the run's thread then reads it again and asks or fails).
  bool decodeHere;
  uint32_t sourceOffset, streamLength, checksum;
  uint64_t times[3];  // creation, last access, last write
  char target[kPathCapacity];
  char temp[kPathCapacity];
  int32_t stage;
};

// Files up to this size take the queue; the decoded bytes of all waiting jobs stay below the budget.
constexpr uint32_t kQueuedFileLimit = 1024 * 1024;
constexpr uint32_t kQueuedBytesBudget = 4 * 1024 * 1024;
constexpr uint32_t kWriteJobSlots = 32;

// The queue writes each file under a reused name in a folder of its own, then names it: a new name in
// the target's folder costs the system a look through that folder, and a name once used stays in it as
// a trace, so only the final name is ever looked up there. The folder lies in `parent` (the install
// folder, which must exist); files for another drive cannot take the queue. False when the folder
// cannot be made.
// source: the setup file, which the writers open for themselves when they decode.
bool OpenWriteQueue(const char* parent, const char* source);
// True when a file for target can be renamed from the queue's folder.
bool OnQueueDrive(const char* target);
// A free job at the end of the queue, or null when the queue is full (retire the oldest first).
WriteJob* NewWriteJob();
// Hands the job filled in by the caller to the writers (started with the first job).
void SubmitWriteJob(WriteJob* job);
uint32_t WriteJobCount();
uint32_t QueuedBytes();
// The n-th oldest job, 0 the oldest.
WriteJob* WriteJobAt(uint32_t n);
bool WriteJobDone(const WriteJob* job);
// Waits until the job has been written or given up. Without helper threads the waiting thread writes
// the waiting jobs itself, the newest first, so that results still come out of order.
void WaitForWriteJob(WriteJob* job);
void WaitForAllWriteJobs();
// Frees the oldest job's data and slot.
void RetireOldestWriteJob();
// Ends the helper threads and removes the queue's folder; the queue must be empty.
void StopWriters();

}  // namespace kestrin
