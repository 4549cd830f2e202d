#include "mallocSettings.h"

#include <malloc.h>

namespace {

// Above the largest frame a run reads (8192x8192 pixels of 4 bytes is 256 MB).
constexpr int kMmapThreshold = 512 << 20;
// Freed memory at the top of the heap is given back to the system only beyond this, so that the
// next frame finds its pages still mapped.
constexpr int kTrimThreshold = 1 << 30;

}  // namespace

void keepFrameBuffersInTheHeap() {
    // One arena for all threads: a frame allocated on one thread and freed on another returns to
    // the heap it came from, which can grow to any size. The threads allocate little besides.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}
