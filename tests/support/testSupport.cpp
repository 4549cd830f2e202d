/*
 * Supplies what tests need around the code they exercise: markers and masks, a reset of the global
 * lines, temporary directories, text files and child processes. Running a program ties several of
 * these together: its output goes to files in a temporary directory, which are read back once it
 * has ended. The directory vanishes with its object, so results are copied out first.
 */
#include "testSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "stages/lineModel.h"

extern char** environ;

std::vector<Diode> markersAt(const std::vector<cv::Point>& points) {
    std::vector<Diode> markers;
    for (const cv::Point& p : points) {
        Diode d;
        d.setXPos(p.x);
        d.setYPos(p.y);
        markers.push_back(d);
    }
    return markers;
}

void resetLineGlobals() {
    lineRed = {0, 0};
    lineBlue = {0, 0};
    lineIntersect = cv::Point(0, 0);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "copter-XXXXXX").string();
    // mkdtemp overwrites the X's in place with the name it chose, hence the writable string that
    // is then kept as the path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() { std::filesystem::remove_all(path_); }

pid_t startProgram(const std::string& program, const std::vector<std::string>& args, int outFd,
                   int errFd) {
    // The array borrows the strings' own storage, which outlives the spawn call. The program's
    // name is argument zero, and the list must end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // posix_spawn rather than fork: the test process may run threads of OpenCV or the sanitizers.
    posix_spawn_file_actions_t actions;
    // These actions are only recorded here and are carried out in the child, in this order, so the
    // parent's own streams stay as they are.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t pid;
    const int spawned =
        posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error instead of setting errno. The actions are already destroyed,
    // so throwing leaks nothing.
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
    return pid;
}

int waitForProgram(pid_t pid) {
    int raw = 0;
    waitpid(pid, &raw, 0);
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    // Follows the shell's convention: a program ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args) {
    // Files rather than pipes: a program filling one pipe while the test waits on the other
    // would never end.
    const TempDir dir;
    const std::string outPath = dir / "stdout";
    const std::string errPath = dir / "stderr";
    pid_t pid;
    {
        using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
        // The child has its own copies of the descriptors, so the parent's close at the end of
        // this block, also when startProgram throws.
        const File out(std::fopen(outPath.c_str(), "w"), std::fclose);
        const File err(std::fopen(errPath.c_str(), "w"), std::fclose);
        if (!out || !err) throw std::runtime_error("cannot open the output files of " + program);
        pid = startProgram(program, args, fileno(out.get()), fileno(err.get()));
    }
    // Waiting before reading ensures that the files hold the program's whole output.
    const int status = waitForProgram(pid);
    return RunResult{status, readFile(outPath), readFile(errPath)};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // A final line break adds no empty line, but one in the middle counts: "a\n\nb\n" gives "a",
    // "" and "b".
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened reads as an empty string, just like an empty file.
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
    // The temporary stream is flushed and closed at the end of this statement, so the file can be
    // read right after; earlier content is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> readLines(const std::string& path) { return linesOf(readFile(path)); }

void fillDisc(cv::Mat& mask, cv::Point2d centre, double radius, uchar value) {
    for (int y = 0; y < mask.rows; ++y) {
        for (int x = 0; x < mask.cols; ++x) {
            const double dx = x - centre.x;
            const double dy = y - centre.y;
            // Pixel centres sit on whole coordinates and the rim is included: radius 1 around (5,
            // 5) sets five pixels.
            if (dx * dx + dy * dy <= radius * radius) mask.at<uchar>(y, x) = value;
        }
    }
}
