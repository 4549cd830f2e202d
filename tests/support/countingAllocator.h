#pragma once

#include <atomic>
#include <opencv2/core.hpp>

// Counts the buffers made through it, handing everything to `base`: a Mat that allocates while
// frames are worked on shows in `count`.
class CountingAllocator : public cv::MatAllocator {
  public:
    explicit CountingAllocator(cv::MatAllocator* base) : base_(base) {}
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        if (!data) ++count;
        return base_->allocate(dims, sizes, type, data, step, flags, usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags,
                  cv::UMatUsageFlags usage) const override {
        return base_->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override { base_->deallocate(data); }
    mutable std::atomic<int> count{0};

  private:
    cv::MatAllocator* base_;
};
