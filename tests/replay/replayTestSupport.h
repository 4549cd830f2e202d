#pragma once

#include <sys/types.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "testSupport.h"

// Runs copterReplay with the arguments to its end.
RunResult runReplay(const std::vector<std::string>& args);

// copterReplay running with its stdout on a pipe, read line by line; stderr goes to a file.
class ReplayProcess {
  public:
    ReplayProcess(const std::vector<std::string>& args, const std::string& errPath);
    ~ReplayProcess();
    // The next line of stdout without its newline; false at the end of the output.
    bool readLine(std::string& line);
    // Closes the reading end of stdout, as a reader that has read enough does.
    void closeOutput();
    void signal(int number);
    // Waits for the end; the exit status, or 128 + the signal that ended the process.
    int wait();

  private:
    pid_t pid_ = -1;
    std::FILE* out_ = nullptr;
};

std::vector<nlohmann::json> parseLines(const std::vector<std::string>& lines);

// A results file's records without "stamp" and "latency", which say when a run read its frames
// and so differ between two runs of the same frames.
std::string withoutCaptureTimes(const std::string& path);
