/*
 * Sets two glibc malloc thresholds; setting them also turns off glibc's own adjustment of both at
 * run time.
 */
#include "util/heap.h"

#include <malloc.h>

namespace util {

void KeepFreedMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
}

}  // namespace util
