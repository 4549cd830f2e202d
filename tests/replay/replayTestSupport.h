#pragma once

#include <sys/types.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

// A fresh directory for one test, removed with everything in it afterwards.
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

// Runs copterReplay with the arguments to its end.
RunResult runReplay(const std::vector<std::string>& args);

// copterReplay running with its stdout on a pipe, read line by line; stderr goes to a file.
class ReplayProcess {
  public:
    ReplayProcess(const std::vector<std::string>& args, const std::string& errPath);
    ~ReplayProcess();
    // The next line of stdout without its newline; false at the end of the output.
    bool readLine(std::string& line);
    void signal(int number);
    // Waits for the end; the exit status, or 128 + the signal that ended the process.
    int wait();

  private:
    pid_t pid_ = -1;
    std::FILE* out_ = nullptr;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
std::vector<std::string> readLines(const std::string& path);
std::vector<nlohmann::json> parseLines(const std::vector<std::string>& lines);
