// The frame loop's own wall time per frame, from a reader that costs one copy of the frame on a
// thread of its own and hands it over in place: the tracking thread's share of a whole run, once
// reading is as cheap as the kernel's read. The first CACHED frames of a recording are decoded
// once; the reader copies them, in turn, into buffers the loop gives back. Usage:
// copterLoopBench RECORDING FRAMES THREADS [CACHED]. Prints the wall and CPU milliseconds per
// frame after the first (which makes the classifier's table and wakes the threads), and the
// loop's own wall: the wall less its waits for the reader.
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <opencv2/videoio.hpp>
#include <thread>
#include <vector>

#include "frame/frameLoop.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Copies the cached frames in turn, up to four ahead, into buffers the loop hands back.
class CopyingSource : public FrameSource {
  public:
    explicit CopyingSource(const std::vector<cv::Mat>& cached)
        : cached_(cached), thread_([this] { readAhead(); }) {}
    ~CopyingSource() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ReadStatus read(cv::Mat& frame) override {
        const auto start = std::chrono::steady_clock::now();
        struct Waited {
            std::chrono::steady_clock::time_point start;
            std::chrono::duration<double>& waited;
            ~Waited() { waited += std::chrono::steady_clock::now() - start; }
        } waited{start, waited_};
        std::unique_lock<std::mutex> lock(mutex_);
        if (!frame.empty()) spare_.push_back(frame);
        frame.release();
        changed_.notify_all();
        changed_.wait(lock, [&] { return !queue_.empty(); });
        frame = queue_.front();
        queue_.pop_front();
        changed_.notify_all();
        return ReadStatus::Frame;
    }
    // How long the loop has waited in read so far.
    double waited() const { return waited_.count(); }

  private:
    void readAhead() {
        for (std::size_t n = 0;; ++n) {
            cv::Mat buffer;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || queue_.size() < 4; });
                if (stopping_) return;
                if (!spare_.empty()) {
                    buffer = spare_.back();
                    spare_.pop_back();
                }
            }
            cached_[n % cached_.size()].copyTo(buffer);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                queue_.push_back(buffer);
            }
            changed_.notify_all();
        }
    }

    const std::vector<cv::Mat>& cached_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<cv::Mat> queue_;
    std::vector<cv::Mat> spare_;
    bool stopping_ = false;
    std::chrono::duration<double> waited_{0};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: copterLoopBench RECORDING FRAMES THREADS [CACHED]\n");
        return 2;
    }
    const int frames = std::atoi(argv[2]);
    const int threads = std::atoi(argv[3]);
    const int cachedFrames = argc == 5 ? std::atoi(argv[4]) : 30;
    cv::VideoCapture capture(argv[1], cv::CAP_FFMPEG);
    std::vector<cv::Mat> cached;
    cv::Mat frame;
    while (static_cast<int>(cached.size()) < cachedFrames && capture.read(frame) && !frame.empty())
        cached.push_back(frame.clone());
    if (frames < 2 || threads < 1 || cached.empty()) {
        std::fprintf(stderr, "copterLoopBench: no frames to work on\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    FrameLoopOptions options;
    options.settings.threads = threads;
    options.keyWaitMs = 0;
    // As copterReplay runs a recording headless.
    options.pipelined = true;
    int done = 0;
    Clock::time_point start;
    double startCpu = 0;
    double startWaited = 0;
    CopyingSource source(cached);
    options.onFrame = [&](const FrameResult&, const cv::Mat&) {
        if (++done == 1) {
            start = Clock::now();
            startCpu = cpuSeconds();
            startWaited = source.waited();
        }
        return done < frames;
    };
    NoDisplay display;
    runFrameLoop(source, display, options);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds() - startCpu;
    const double waited = source.waited() - startWaited;
    const double per = 1000.0 / (frames - 1);
    std::printf("wall %.3f ms cpu %.3f ms per frame, the loop's own wall %.3f ms\n", per * wall,
                per * cpu, per * (wall - waited));
    return 0;
}
