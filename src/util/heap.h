#pragma once
// How the process's heap treats memory that is freed.

namespace util {

// Keeps freed memory in the process for the next allocations. By default
// the C library gives a large block (an answer of a few hundred kilobytes)
// back to the system as soon as it is freed, and trims the top of each
// heap, so every large answer pays again for fresh pages, page faults and
// madvise calls. Blocks below 8 MiB now come from the heaps, whose free
// space is reused, and up to 64 MiB of free space stays at the top of each.
void KeepFreedMemoryForReuse();

}  // namespace util
