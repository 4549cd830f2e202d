#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>

// A video written frame by frame: H.264 (.mp4, .mkv) through FFmpeg's libx264 with its ultrafast
// preset on as many threads as the process may run on, its frames converted to 4:2:0 by libyuv,
// where OpenCV's writer would encode with the slow default preset on all the processor's threads;
// Motion JPEG (.avi) through OpenCV's writer. Frames are 8-bit BGR of the size the video was
// opened with, which must be even both ways.
class VideoEncoder {
  public:
    VideoEncoder();
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Opens the video at `path`, its codec chosen by `extension` (lower case, with its dot).
    // False when it cannot be, with the cause in `problem` where FFmpeg gives one.
    bool open(const std::string& path, const std::string& extension, double fps, cv::Size size,
              std::string& problem);
    bool isOpened() const;
    // False when the frame could not be encoded or written, with FFmpeg's cause in `problem`.
    bool write(const cv::Mat& frame, std::string& problem);
    // Encodes what the encoder still holds and closes the file; false when it could not. A video
    // not opened is released at once.
    bool release();

  private:
    struct H264;
    cv::VideoWriter mjpeg_;
    std::unique_ptr<H264> h264_;
};
