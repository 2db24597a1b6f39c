// The driver's own use of the heap, seen where its imports of the heap's
// functions are redirected to counting ones: its global offset table on
// Linux, its import address table on Windows. Each allocation is counted
// on the thread that made it; a block freed twice is told, and not handed
// to the heap again.
#pragma once

#include <cstdint>
#include <string>

namespace zelvo::check {

// Redirects the heap functions the library holding inDriver imports; false
// where none could be.
bool watchDriverHeap(const void* inDriver);

// The blocks the driver allocated (or reallocated) on this thread so far.
std::int64_t driverAllocationsOnThisThread();

// The first misuse of the heap since the last look, in words; empty when
// there was none.
std::string takeDriverHeapMisuse();

// For the platform's hooks: a block the driver was given, and one it hands
// back by the function named (false: a misuse, told, and the block must
// not reach the heap).
void noteAllocated(const void* block);
bool noteFreeing(const void* block, const char* function);

}  // namespace zelvo::check
