/*
 * Turns left clicks in a highgui window into colour picks: attach() registers the picker as the
 * callback's user data, and onMouse() fetches the current frame and reports the pick.
 */
#include "display/colourPicker.h"

#include <opencv2/highgui.hpp>

#include "display/highguiDisplay.h"

ColourPicker::ColourPicker(std::function<const cv::Mat&()> frame,
                           std::function<void(const ColourPick&, cv::Point)> picked,
                           ColourPickOptions options)
    : frame_(std::move(frame)), picked_(std::move(picked)), options_(options) {}

ColourPicker::~ColourPicker() {
    if (window_.empty()) return;
    try {
        cv::setMouseCallback(window_, nullptr, nullptr);
    } catch (const cv::Exception&) {
        // The window was closed already, and its callback with it.
    }
}

void ColourPicker::attach(const std::string& window) {
    openPictureWindow(window);
    // highgui holds this raw pointer, so the picker must stay at its address while attached.
    cv::setMouseCallback(window, &ColourPicker::onMouse, this);
    // Stored last: if registering throws, the destructor finds no window to detach from.
    window_ = window;
}

void ColourPicker::onMouse(int event, int x, int y, int, void* picker) {
    if (event != cv::EVENT_LBUTTONDOWN) return;
    auto& self = *static_cast<ColourPicker*>(picker);
    const cv::Mat& frame = self.frame_();
    // A click may come before there is a frame to pick from.
    if (frame.empty()) return;
    const cv::Point click(x, y);
    self.picked_(pickColour(frame, click, self.options_), click);
}
