#include "replayTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::vector<char*> argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> list{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) list.push_back(const_cast<char*>(arg.c_str()));
    list.push_back(nullptr);
    return list;
}

int statusOf(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Starts copterReplay with stdout and stderr sent to the given descriptors.
pid_t start(const std::vector<std::string>& args, int outFd, int errFd) {
    const std::string program = COPTER_REPLAY;
    std::vector<char*> list = argv(program, args);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        execv(program.c_str(), list.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "copterReplay-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

RunResult runReplay(const std::vector<std::string>& args) {
    const TempDir dir;
    const std::string outPath = dir / "stdout";
    const std::string errPath = dir / "stderr";
    std::FILE* out = std::fopen(outPath.c_str(), "w");
    std::FILE* err = std::fopen(errPath.c_str(), "w");
    const pid_t pid = start(args, fileno(out), fileno(err));
    std::fclose(out);
    std::fclose(err);
    int raw = 0;
    waitpid(pid, &raw, 0);
    return RunResult{statusOf(raw), readFile(outPath), readFile(errPath)};
}

ReplayProcess::ReplayProcess(const std::vector<std::string>& args, const std::string& errPath) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    std::FILE* err = std::fopen(errPath.c_str(), "w");
    pid_ = start(args, pipeFds[1], fileno(err));
    std::fclose(err);
    close(pipeFds[1]);
    out_ = fdopen(pipeFds[0], "r");
}

ReplayProcess::~ReplayProcess() {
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
    std::free(buffer);
    if (length <= 0) return false;
    if (line.back() == '\n') line.pop_back();
    return true;
}

void ReplayProcess::signal(int number) { kill(pid_, number); }

int ReplayProcess::wait() {
    int raw = 0;
    waitpid(pid_, &raw, 0);
    pid_ = -1;
    return statusOf(raw);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<nlohmann::json> parseLines(const std::vector<std::string>& lines) {
    std::vector<nlohmann::json> records;
    for (const std::string& line : lines) records.push_back(nlohmann::json::parse(line));
    return records;
}
