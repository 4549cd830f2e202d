#include "packed/workerPool.h"

#include <chrono>
#include <opencv2/core.hpp>
#include <utility>

namespace {

// How long a waiting thread spins before it sleeps: long enough for the tasks of a call to end
// together and for the next call, in a frame or in the next frame of a replay, which finds a
// sleeping thread up to 0.1 ms late (a sparse band's whole work); far shorter than the gap between
// a camera's frames, which spinning would burn.
constexpr std::chrono::microseconds kAwake{1000};

std::uint32_t generationOf(std::uint64_t ticket) {
    return static_cast<std::uint32_t>(ticket >> 32);
}
int countOf(std::uint64_t ticket) { return static_cast<int>((ticket >> 16) & 0xffff); }
int nextOf(std::uint64_t ticket) { return static_cast<int>(ticket & 0xffff); }

// A hint to the processor that this is a wait loop.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until done(), awake for kAwake, then asleep in `bed` until woken with done() true.
template <class Done>
void await(std::mutex& mutex, std::condition_variable& wake, bool& asleep, const Done& done) {
    const auto until = std::chrono::steady_clock::now() + kAwake;
    while (!done()) {
        for (int i = 0; i < 64 && !done(); ++i) relax();
        // With fewer cores than threads the reading and writing threads get theirs.
        std::this_thread::yield();
        if (std::chrono::steady_clock::now() < until) continue;
        std::unique_lock<std::mutex> lock(mutex);
        asleep = true;
        wake.wait(lock, done);
        asleep = false;
    }
}

}  // namespace

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::prepare(int threads) {
    CV_Assert(threads >= 1);
    if (threads == this->threads()) return;
    stop();
    stopping_ = false;
    const std::uint32_t seen = generationOf(ticket_.load());
    for (int i = 1; i < threads; ++i) {
        workers_.push_back(std::make_unique<Worker>());
        Worker& worker = *workers_.back();
        worker.thread = std::thread([this, &worker, seen] { work(worker, seen); });
    }
}

void WorkerPool::stop() {
    stopping_ = true;
    for (const std::unique_ptr<Worker>& worker : workers_) {
        { std::lock_guard<std::mutex> lock(worker->bed.mutex); }
        worker->bed.wake.notify_one();
    }
    for (const std::unique_ptr<Worker>& worker : workers_) worker->thread.join();
    workers_.clear();
}

void WorkerPool::runErased(int count, Erased call, void* task) {
    CV_Assert(count <= 0xffff);
    if (count <= 0) return;
    call_ = call;
    task_ = task;
    left_.store(count, std::memory_order_relaxed);
    const std::uint32_t generation = generationOf(ticket_.load(std::memory_order_relaxed)) + 1;
    ticket_.store(std::uint64_t{generation} << 32 | static_cast<std::uint64_t>(count) << 16,
                  std::memory_order_release);
    // A worker looks at the ticket under its mutex before it sleeps, so none misses the call.
    for (const std::unique_ptr<Worker>& worker : workers_) {
        std::lock_guard<std::mutex> lock(worker->bed.mutex);
        if (worker->bed.asleep) worker->bed.wake.notify_one();
    }
    drain(generation);
    await(caller_.mutex, caller_.wake, caller_.asleep,
          [this] { return left_.load(std::memory_order_acquire) == 0; });
    std::exception_ptr failure = std::exchange(failure_, nullptr);
    if (failure) std::rethrow_exception(failure);
}

void WorkerPool::drain(std::uint32_t generation) {
    std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
    while (generationOf(ticket) == generation && nextOf(ticket) < countOf(ticket)) {
        if (ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel)) {
            // The task is ours, so the call and its task stay as they are until it is done.
            runTask(nextOf(ticket));
            ticket = ticket_.load(std::memory_order_acquire);
        }
    }
}

void WorkerPool::runTask(int index) {
    try {
        call_(task_, index);
    } catch (...) {
        std::lock_guard<std::mutex> lock(failureMutex_);
        if (!failure_) failure_ = std::current_exception();
    }
    if (left_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> lock(caller_.mutex);
        if (caller_.asleep) caller_.wake.notify_one();
    }
}

void WorkerPool::work(Worker& worker, std::uint32_t seen) {
    for (;;) {
        std::uint32_t generation = seen;
        await(worker.bed.mutex, worker.bed.wake, worker.bed.asleep, [&] {
            generation = generationOf(ticket_.load(std::memory_order_acquire));
            return stopping_ || generation != seen;
        });
        if (stopping_) return;
        seen = generation;
        drain(generation);
    }
}
