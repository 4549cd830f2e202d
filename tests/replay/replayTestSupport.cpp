/*
 * Starts the replay program for the tests and reads back the JSON lines it writes. A ReplayProcess
 * owns the child's pid and the reading end of its pipe. wait() gives up the pid and closeOutput()
 * the stream, and the destructor ends whatever is still held.
 */
#include "replayTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

RunResult runReplay(const std::vector<std::string>& args) {
    return runProgram(COPTER_REPLAY, args);
}

ReplayProcess::ReplayProcess(const std::vector<std::string>& args, const std::string& errPath) {
    int pipeFds[2];
    // Close-on-exec, so that the program does not hold the reading end itself.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::FILE* err = std::fopen(errPath.c_str(), "w");
    if (err == nullptr) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw std::runtime_error("cannot open " + errPath);
    }
    try {
        pid_ = startProgram(COPTER_REPLAY, args, pipeFds[1], fileno(err));
    } catch (...) {
        std::fclose(err);
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw;
    }
    std::fclose(err);
    // The child writes through its own copy. Were this one left open, readLine() would wait for
    // ever instead of seeing the end of the output.
    close(pipeFds[1]);
    out_ = fdopen(pipeFds[0], "r");
}

ReplayProcess::~ReplayProcess() {
    // After wait() the pid is -1, so a child already waited for is not killed again.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait();
    }
    if (out_) std::fclose(out_);
}

bool ReplayProcess::readLine(std::string& line) {
    char* buffer = nullptr;
    std::size_t capacity = 0;
    const ssize_t length = getline(&buffer, &capacity, out_);
    if (length > 0) line.assign(buffer, static_cast<std::size_t>(length));
    // getline allocates the buffer, which must be freed even when it reads nothing.
    std::free(buffer);
    if (length <= 0) return false;
    if (line.back() == '\n') line.pop_back();
    return true;
}

void ReplayProcess::closeOutput() {
    if (out_) std::fclose(out_);
    out_ = nullptr;
}

void ReplayProcess::signal(int number) { kill(pid_, number); }

int ReplayProcess::wait() {
    const int status = waitForProgram(pid_);
    pid_ = -1;
    return status;
}

std::vector<nlohmann::json> parseLines(const std::vector<std::string>& lines) {
    std::vector<nlohmann::json> records;
    for (const std::string& line : lines) records.push_back(nlohmann::json::parse(line));
    return records;
}

std::string withoutCaptureTimes(const std::string& path) {
    std::string text;
    for (nlohmann::json record : parseLines(readLines(path))) {
        record.erase("stamp");
        record.erase("latency");
        // dump() writes an object's keys in sorted order, so their order in the file makes no
        // difference.
        text += record.dump() + "\n";
    }
    return text;
}
