/*
 * Passes tasks through a bounded queue to one background thread, which runs them with the mutex
 * released. A single condition variable signals both new work and free room, so changes wake all
 * waiters.
 */
#include "outputs/outputWriter.h"

#include <exception>

#include "outputs/outputs.h"

// A capacity of zero would block submit forever, hence at least 1.
OutputWriter::OutputWriter(int capacity)
    : capacity_(capacity > 0 ? static_cast<std::size_t>(capacity) : 1),
      thread_([this] { loop(); }) {}

OutputWriter::~OutputWriter() { finish(); }

void OutputWriter::submit(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return tasks_.size() < capacity_; });
    tasks_.push_back(std::move(task));
    lock.unlock();
    changed_.notify_all();
}

std::string OutputWriter::finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
    // Joining makes failure_ readable without the lock; a second call, as from the destructor,
    // skips it.
    if (thread_.joinable()) thread_.join();
    return failure_;
}

void OutputWriter::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return finishing_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        changed_.notify_all();
        // Tasks are still taken off after a failure, so a blocked submit gets room.
        if (failed_) continue;
        try {
            task();
        } catch (const OutputInterrupted& e) {
            failure_ = e.what();
            interrupted_ = true;
            failed_ = true;
        } catch (const std::exception& e) {
            failure_ = e.what();
            failed_ = true;
        }
    }
}
