// The archive reader: finds the archive behind the program image, loads every record into memory,
// and provides the reading layer through which payloads are read.
#pragma once
#include <stdint.h>

#include "archive/layout.h"
#include "archive/state.h"

namespace kestrin {

// Results of ReadRecord.
enum RecordResult { kRecordOk = 0, kRecordReadFailed = 1, kRecordNoMemory = 5, kRecordInvalidData = 31 };

// Calls the reader makes into later stages of the run. Both may be absent.
struct ReaderHooks {
  // The next volume file, positioned at its first payload byte with volumeRemaining set; or invalid.
  File (*openNextVolume)();
  // Handles pending window messages without waiting.
  void (*pumpMessages)();
};
extern ReaderHooks readerHooks;

// File offset just behind the marker, or 0 when there is none within the searched span.
uint32_t FindArchiveMarker(File file);

// kLoadIncomplete: the records are loaded and the part selected, but the payload area is cut short or
// an item name reaches outside its folder (state.escapingNames); the caller tells the user (text (7,31))
// unless the run is silent, and nothing is installed.
enum LoadResult { kLoadFailed = 0, kLoadOk = 1, kLoadIncomplete = 2 };
LoadResult LoadArchive();
void FreeArchive();

// Reads one record's payload into an owned block. The file must be positioned behind the header.
int ReadRecord(File file, const RecordHeader& header, uint8_t** destination, uint32_t* sizeOut);
// 0 success; 1 invalid data or unknown method; 2 out of memory; 3 read failure.
int DecompressRecord(uint8_t* block, File& file, uint32_t unpackedSize, uint32_t storedLength);

// 0 when all count bytes were read, 1 otherwise. Follows the payload source across volumes.
int ReadSource(File& file, void* buffer, uint32_t count);

}  // namespace kestrin
