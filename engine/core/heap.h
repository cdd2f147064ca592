#pragma once
// The process's heap keeps what it frees for the next allocation of its size.
//
// The app makes and drops buffers of hundreds of kilobytes every round (a screen's scaled
// background, a card's box, a text's picture). By default the C library hands each such
// buffer back to the system when it is freed and asks for fresh pages the next time; on a
// virtual machine every fresh page costs microseconds to fault in (a full screen's buffer,
// 600 pages, about 2.5 ms on the one this was measured on), which lands in whichever
// frame makes the buffer. Kept, the same pages serve the next buffer.

#include <cstddef>

namespace eng::heap {

// Once per process; later calls do nothing. False where the C library has no such setting.
bool keepFreedMemory();

// Grows the heap by `bytes`, faults its pages in and frees them again, so that the app's
// first screens find that much memory ready (with keepFreedMemory, which it sets). The
// first game's rounds otherwise fault in a dozen megabytes as their buffers first reach
// those sizes. False where it cannot tell that freed memory stays (another allocator).
bool warm(size_t bytes);
// The same on a thread of its own, once per process: the pages cost the event thread
// nothing. The memory comes from the calling thread's heap.
void warmInBackground(size_t bytes);

// What the app host warms as it starts.
inline constexpr size_t kWarmAtStart = 24u << 20;

// What the setting asks of the C library: allocations below this come from the heap (not
// a mapping of their own, returned on free), and up to this much free memory at the
// heap's top stays mapped.
inline constexpr size_t kOwnMappingFrom = 32u << 20;
inline constexpr size_t kKeptAtTop = 128u << 20;

}  // namespace eng::heap
