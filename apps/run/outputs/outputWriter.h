#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Writes a run's outputs on a thread of its own, task after task in the order given, so that
// encoding and writing one frame overlaps with the work on the next. The first task that throws
// stops the writing: its message is kept and the tasks after it are dropped.
class OutputWriter {
  public:
    // At most `capacity` tasks wait; submit blocks until there is room.
    explicit OutputWriter(int capacity);
    ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    void submit(std::function<void()> task);
    // Whether a task has failed; its message comes with finish.
    bool failed() const { return failed_; }
    // Whether that failure was a wait on a reader that a stop request ended (OutputInterrupted).
    bool interrupted() const { return interrupted_; }
    // Waits until every task has run; the message of the failure, or an empty text.
    std::string finish();

  private:
    void loop();

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool finishing_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<bool> interrupted_{false};
    std::string failure_;
    std::thread thread_;
};
