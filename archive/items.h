// Item records: the walk over an ItemList and the fields behind the fixed part.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "archive/layout.h"

namespace kestrin {

inline uint8_t* NextItem(uint8_t* record) { return record + item::recordSize(record); }
inline const uint8_t* NextItem(const uint8_t* record) { return record + item::recordSize(record); }
// Start of string index (0 to 9); index 9 only when targetFolder is 8.
const char* ItemString(const uint8_t* record, int index);

// The statuses of a file that is in place after the run (kept, written, or waiting for the restart):
// logged for the uninstaller and counted as a shared reference.
inline bool CountsAsInstalled(uint16_t status) {
  return status == item::kStatusUpdated || status == item::kStatusInstalled || status == item::kStatusUnchanged ||
         status == item::kStatusAtRestart;
}

// Every record and string inside the block and itemCount consistent with it.
bool ValidateItemList(const uint8_t* list, uint32_t size);

// Rotate left by one, add the byte; folded from seed so streams can be summed in pieces.
uint32_t FileChecksum(const uint8_t* bytes, size_t count, uint32_t seed = 0);

}  // namespace kestrin
