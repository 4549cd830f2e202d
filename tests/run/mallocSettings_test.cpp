// Frame-sized buffers allocated and freed on a thread of their own, as FFmpeg's reader does with
// its packets: after the first, their pages are found mapped, not faulted in afresh.
#include "mallocSettings.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

long threadMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

TEST(MallocSettings, FrameBuffersAreReusedAcrossThreads) {
#ifdef COPTER_SANITIZED
    GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
    keepFrameBuffersInTheHeap();
    // A raw 8K frame: beyond both glibc's largest mapping threshold and a thread's arena.
    constexpr std::size_t kFrameBytes = std::size_t{7680} * 4320 * 3;
    constexpr long kFramePages = static_cast<long>(kFrameBytes / 4096);
    long faultsAfterTheFirst = 0;
    std::thread reader([&] {
        for (int frame = 0; frame < 6; ++frame) {
            const long before = threadMinorFaults();
            char* packet = static_cast<char*>(std::malloc(kFrameBytes));
            ASSERT_NE(packet, nullptr);
            std::memset(packet, frame, kFrameBytes);
            // The compiler may not leave the buffer out.
            asm volatile("" : : "r"(packet) : "memory");
            std::free(packet);
            if (frame > 0) faultsAfterTheFirst += threadMinorFaults() - before;
        }
    });
    reader.join();
    EXPECT_LT(faultsAfterTheFirst, kFramePages / 10) << "of " << kFramePages << " pages a frame";
}

}  // namespace
