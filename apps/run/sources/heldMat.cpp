/*
 * Ties the lifetime of outside pixels to OpenCV's own reference count. heldMat attaches a
 * hand-made UMatData whose userdata carries the callback, and when the count falls to zero OpenCV
 * calls this allocator's deallocate, which runs it. Requests for new memory go on to the default
 * allocator.
 */
#include "sources/heldMat.h"

#include <memory>

namespace {

class HeldAllocator : public cv::MatAllocator {
  public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        // The block returned names the default allocator as its owner, so it is freed there and
        // does not come to deallocate below.
        return cv::Mat::getDefaultAllocator()->allocate(dims, sizes, type, data, step, flags,
                                                        usage);
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag flags,
                  cv::UMatUsageFlags usage) const override {
        return cv::Mat::getDefaultAllocator()->allocate(data, flags, usage);
    }
    void deallocate(cv::UMatData* data) const override {
        if (!data) return;
        std::unique_ptr<std::function<void()>> release(
            static_cast<std::function<void()>*>(data->userdata));
        (*release)();
        delete data;
    }
};

// Stateless, so one serves every held Mat, and outlives them all.
HeldAllocator& heldAllocator() {
    static HeldAllocator allocator;
    return allocator;
}

}  // namespace

cv::Mat heldMat(cv::Size size, int type, uchar* data, std::size_t step,
                std::function<void()> release) {
    auto owner = std::make_unique<std::function<void()>>(std::move(release));
    cv::Mat mat(size, type, data, step);
    auto* held = new cv::UMatData(&heldAllocator());
    held->data = held->origdata = data;
    held->size = step * std::size_t(size.height);
    held->userdata = owner.release();
    mat.u = held;
    // A new UMatData starts at zero references, so `mat` has to be counted by hand once `u` is
    // set.
    mat.addref();
    mat.allocator = &heldAllocator();
    return mat;
}
