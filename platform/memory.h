// Owned blocks of memory from the process heap.
#pragma once
#include <stdint.h>

namespace kestrin {

// A failed allocation compacts the heap and is tried exactly once more.
void* Allocate(uint32_t size);
void* AllocateZeroed(uint32_t size);
void FreeBlock(void* block);
// Frees the block, if any, and clears the reference: releasing twice is harmless.
template <class T>
inline void Release(T*& ref) {
  if (ref) FreeBlock(const_cast<void*>(static_cast<const void*>(ref)));
  ref = nullptr;
}

}  // namespace kestrin
