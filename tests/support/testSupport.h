#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "stages/Diode.h"

// Markers at the given positions, in their order, with the default colour.
std::vector<Diode> markersAt(const std::vector<cv::Point>& points);

// Sets every pixel of the 8-bit, 1-channel mask whose centre lies within `radius` of `centre` to
// `value`: a disc whose pixel centroid is its centre to within a few hundredths of a pixel (the
// discs of cv::circle with fractional bits lie up to a tenth of a pixel off).
void fillDisc(cv::Mat& mask, cv::Point2d centre, double radius, uchar value);

// Sets lineRed, lineBlue and lineIntersect back to zero, as a fresh process starts with them.
void resetLineGlobals();

// For tests of code that reads or writes the lines kept from frame to frame: each test starts
// from zero lines and the origin, whatever the tests before it left behind.
class LineGlobalsTest : public ::testing::Test {
  protected:
    void SetUp() override { resetLineGlobals(); }
};

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

struct RunResult {
    int status = -1;  // the exit status, or 128 + the signal that ended the process
    std::string out;
    std::string err;
};

// Starts `program` (looked up on PATH when it has no slash) with `args` in the current environment,
// its standard input on /dev/null and its standard output and error on the given descriptors;
// throws when it cannot be started.
pid_t startProgram(const std::string& program, const std::vector<std::string>& args, int outFd,
                   int errFd);
// Waits for the end of a started program: its exit status, or 128 + the signal that ended it.
int waitForProgram(pid_t pid);
// Runs `program` with `args` to its end and collects what it wrote.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args = {});

// The lines of a text, each without its line break.
std::vector<std::string> linesOf(const std::string& text);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
std::vector<std::string> readLines(const std::string& path);
