#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A few threads kept from call to call that share out the tasks of one call at a time, the
// calling thread among them: no thread is made per call, and a call ends when its tasks are
// done, whichever threads took part. A waiting thread spins a little while, then sleeps. A pool
// of one thread is the calling thread alone. A copy starts as a pool of one thread of its own.
class WorkerPool {
  public:
    WorkerPool() = default;
    WorkerPool(const WorkerPool&) {}
    WorkerPool& operator=(const WorkerPool&) { return *this; }
    ~WorkerPool();

    // Makes the pool `threads` threads in all (1 or more), the caller included, unless it is.
    void prepare(int threads);
    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // task(i) for every i in 0 .. count - 1 (count up to 65535), each once, on any of the
    // threads; returns when all are done. An exception from a task is thrown here once the
    // others are done.
    template <class Task>
    void run(int count, Task& task) {
        runErased(
            count, [](void* t, int i) { (*static_cast<Task*>(t))(i); }, &task);
    }

  private:
    using Erased = void (*)(void*, int);
    // Where a thread sleeps between calls.
    struct Bed {
        std::mutex mutex;
        std::condition_variable wake;
        bool asleep = false;
    };
    struct Worker {
        Bed bed;
        std::thread thread;
    };

    void runErased(int count, Erased call, void* task);
    void stop();
    // Serves every call after generation `seen` until the pool stops.
    void work(Worker& worker, std::uint32_t seen);
    // Takes tasks of generation `generation` until none is left.
    void drain(std::uint32_t generation);
    // Runs one task and counts it done, the last one waking the caller if it sleeps.
    void runTask(int index);

    // The call's ticket: its generation, its number of tasks and the next task to take, taken by
    // compare-and-swap so that a thread late for a call takes none of the next call's tasks.
    std::atomic<std::uint64_t> ticket_{0};
    // The current call's task, untouched while one of its tasks is still running.
    Erased call_ = nullptr;
    void* task_ = nullptr;
    std::atomic<int> left_{0};
    std::mutex failureMutex_;
    std::exception_ptr failure_;
    std::atomic<bool> stopping_{false};
    Bed caller_;
    std::vector<std::unique_ptr<Worker>> workers_;
};
