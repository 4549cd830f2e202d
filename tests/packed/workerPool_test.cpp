#include "packed/workerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Every task once per call, call after call, on as many threads as the pool has at most; the
// count changed between calls.
TEST(WorkerPool, RunsEveryTaskOnceOnItsThreads) {
    WorkerPool pool;
    for (const int threads : {1, 4, 2, 4, 1, 8}) {
        pool.prepare(threads);
        ASSERT_EQ(pool.threads(), threads);
        for (const int count : {1, 3, 17, 200}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
            std::mutex mutex;
            std::set<std::thread::id> seen;
            auto task = [&](int i) {
                ++runs[static_cast<std::size_t>(i)];
                std::lock_guard<std::mutex> lock(mutex);
                seen.insert(std::this_thread::get_id());
            };
            pool.run(count, task);
            for (const std::atomic<int>& r : runs) EXPECT_EQ(r, 1);
            EXPECT_LE(seen.size(), static_cast<std::size_t>(threads));
            if (threads == 1) {
                EXPECT_EQ(*seen.begin(), std::this_thread::get_id());
            }
        }
    }
}

// A task that throws is reported to the caller once the others are done; the pool goes on.
TEST(WorkerPool, ThrowsWhatATaskThrowsAfterTheRest) {
    WorkerPool pool;
    pool.prepare(3);
    std::atomic<int> done{0};
    auto failing = [&](int i) {
        if (i == 5) throw std::runtime_error("task 5");
        ++done;
    };
    EXPECT_THROW(pool.run(20, failing), std::runtime_error);
    EXPECT_EQ(done, 19);
    auto counting = [&](int) { ++done; };
    pool.run(10, counting);
    EXPECT_EQ(done, 29);
}

// A copy, as of a workspace, is a pool of its own of the calling thread alone.
TEST(WorkerPool, ACopyStartsWithOneThread) {
    WorkerPool pool;
    pool.prepare(4);
    const WorkerPool copy = pool;
    EXPECT_EQ(copy.threads(), 1);
    EXPECT_EQ(pool.threads(), 4);
}

}  // namespace
