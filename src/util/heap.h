#pragma once
// How the process's heap treats memory that is freed.

namespace util {

// Keeps freed memory in the process for the next allocations. By default
// the C library gives a large block (an answer of a few hundred kilobytes)
// back to the system as soon as it is freed, and trims the top of each
// heap, so every large answer pays again for fresh pages, page faults and
// madvise calls. Blocks below 1 MiB now come from the heaps, whose free
// space is reused, and up to 8 MiB of free space stays at the top of each.
// Larger blocks (a part of a very long answer) still go back at once, so
// the memory one rare answer needed does not stay with the thread that
// made it.
void KeepFreedMemoryForReuse();

}  // namespace util
