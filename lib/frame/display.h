#pragma once

#include <opencv2/core.hpp>
#include <string>

// The windows' names.
inline const std::string window1 = "Original";
inline const std::string window3 = "Thresh";
inline const std::string window4 = "Morph";
inline const std::string listy = "trackers";

// Where the windows go: the desktop in the live program, nowhere or a recorder elsewhere.
class Display {
  public:
    virtual ~Display() = default;
    virtual void show(const std::string& window, const cv::Mat& image) = 0;
    // Waits up to delayMs for a key while window events are handled; returns the key or -1.
    virtual int waitKey(int delayMs) = 0;
};

// A display that shows nothing and never waits.
class NoDisplay : public Display {
  public:
    void show(const std::string&, const cv::Mat&) override {}
    int waitKey(int) override { return -1; }
};
