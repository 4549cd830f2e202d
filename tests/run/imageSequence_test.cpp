// Image sequences as the run reads them: the frames of a pattern that exist, a missing frame
// told from the end of the sequence, a damaged PNG told before libpng sees it, and the run's one
// line on each.
#include "sources/imageSequence.h"

#include <sys/stat.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "replayTestSupport.h"
#include "sources/frameFiles.h"
#include "sources/pngCheck.h"

namespace fs = std::filesystem;

namespace {

std::vector<unsigned char> pngOf(const cv::Mat& image) {
    std::vector<unsigned char> bytes;
    cv::imencode(".png", image, bytes);
    return bytes;
}

cv::Mat frameWithALed(int index) {
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(30, 20, 10));
    cv::circle(frame, cv::Point(10 + index, 24), 5, cv::Scalar(40, 40, 230), cv::FILLED);
    return frame;
}

void writeFrames(const std::string& pattern, const std::vector<int>& indices) {
    for (const int index : indices) {
        ASSERT_TRUE(
            cv::imwrite(framePathAt(parseFramePattern(pattern), index), frameWithALed(index)));
    }
}

TEST(FrameFiles, ListsTheFramesOfAPatternAndNoOtherFile) {
    const TempDir dir;
    fs::create_directory(dir / "100%");
    for (const char* name : {"f007.png", "f000.png", "f1234.png", "f07.png", "f 07.png", "g001.png",
                             "f001.png.tmp", "f-01.png"}) {
        writeFile(dir / "100%/" + name, "x");
    }
    std::vector<int> indices;
    for (const FrameFile& frame : existingFrames(parseFramePattern(dir / "100%%/f%03d.png"))) {
        EXPECT_EQ(frame.path, framePathAt(parseFramePattern(dir / "100%%/f%03d.png"), frame.index));
        indices.push_back(frame.index);
    }
    EXPECT_EQ(indices, (std::vector<int>{0, 7, 1234}));
    // A conversion in a directory's name: each directory that holds the rest of the path.
    for (const char* name : {"run02", "run05", "run7"}) fs::create_directory(dir / name);
    writeFile(dir / "run02/frame.png", "x");
    writeFile(dir / "run7/frame.png", "x");
    const std::vector<FrameFile> runs =
        existingFrames(parseFramePattern(dir / "run%02d/frame.png"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].index, 2);
    EXPECT_TRUE(laterFrameExists(parseFramePattern(dir / "100%%/f%03d.png"), 7));
    EXPECT_FALSE(laterFrameExists(parseFramePattern(dir / "100%%/f%03d.png"), 1234));
}

// What a torn copy leaves of a PNG, and what a damaged disk does to it.
TEST(PngDamage, FindsFilesCutShortAndChunksThatDoNotMatchTheirCrc) {
    const std::vector<unsigned char> whole = pngOf(frameWithALed(0));
    EXPECT_EQ(pngDamage(whole), "");
    EXPECT_EQ(pngDamage({'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}), "");
    for (const std::size_t length :
         {std::size_t{8}, std::size_t{20}, whole.size() / 2, whole.size() - 1}) {
        SCOPED_TRACE(length);
        const std::vector<unsigned char> cut(whole.begin(),
                                             whole.begin() + static_cast<long>(length));
        EXPECT_EQ(pngDamage(cut), "the PNG file is cut short");
    }
    std::vector<unsigned char> flipped = whole;
    flipped[whole.size() / 2] ^= 0x10;
    EXPECT_NE(pngDamage(flipped).find("does not match"), std::string::npos) << pngDamage(flipped);
}

// Frames as OpenCV's reader would give them, from 1 when there is no frame 0, a literal '%' in
// the name taken as such.
TEST(ImageSequence, ReadsEveryFrameWholeFromZeroOrOne) {
    const TempDir dir;
    fs::create_directory(dir / "50%");
    writeFrames(dir / "50%%/%02d.png", {1, 2, 3});
    ImageSequence sequence(parseFramePattern(dir / "50%%/%02d.png"));
    ASSERT_TRUE(sequence.isOpened()) << sequence.openProblem();
    EXPECT_EQ(sequence.get(cv::CAP_PROP_FRAME_COUNT), 3);
    EXPECT_EQ(sequence.get(cv::CAP_PROP_FPS), 1);
    cv::Mat frame;
    for (int index = 1; index <= 3; ++index) {
        ASSERT_TRUE(sequence.read(frame));
        EXPECT_EQ(cv::norm(frame, frameWithALed(index), cv::NORM_INF), 0) << index;
    }
    EXPECT_FALSE(sequence.read(frame));
    EXPECT_EQ(sequence.end(), ImageSequence::End::NoMoreFiles);

    const ImageSequence none(parseFramePattern(dir / "%02d.png"));
    EXPECT_FALSE(none.isOpened());
    EXPECT_NE(none.openProblem().find(dir / "00.png"), std::string::npos) << none.openProblem();
}

struct EndCase {
    const char* name;
    ImageSequence::End end;
    std::string message;  // what the run says after "frame 2 of PATTERN"
};

// A frame that is missing with frames after it, cut short, not a picture, or unreadable: the run
// ends there with one line naming the frame and its cause, and keeps the frames before it. Once it
// ended at a gap without a word, and libpng added a line of its own for a damaged frame.
TEST(ImageSequence, EndsAtAMissingOrDamagedFrameAndSaysWhy) {
    const EndCase cases[] = {
        {"missing", ImageSequence::End::Missing, " is missing ("},
        {"cut short", ImageSequence::End::Undecodable, " could not be decoded ("},
        {"not a picture", ImageSequence::End::Undecodable, " could not be decoded ("},
        {"a FIFO", ImageSequence::End::Unreadable, " could not be read ("},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string pattern = dir / "%03d.png";
        writeFrames(pattern, {0, 1, 2, 3, 4});
        const std::string second = dir / "002.png";
        fs::remove(second);
        if (c.name == std::string("cut short")) {
            const std::vector<unsigned char> whole = pngOf(frameWithALed(2));
            writeFile(second, std::string(whole.begin(), whole.begin() + whole.size() / 2));
        } else if (c.name == std::string("not a picture")) {
            writeFile(second, "not a picture");
        } else if (c.name == std::string("a FIFO")) {
            ASSERT_EQ(mkfifo(second.c_str(), 0600), 0);
        }
        ImageSequence sequence(parseFramePattern(pattern));
        cv::Mat frame;
        while (sequence.read(frame)) {
        }
        EXPECT_EQ(sequence.end(), c.end);
        EXPECT_EQ(sequence.endFile(), second);

        const RunResult run =
            runReplay({"--input", pattern, "--results", dir / "r.jsonl", "--no-summary"});
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = linesOf(run.err);
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_EQ(lines[0].rfind("copterReplay: frame 2 of " + pattern + c.message + second, 0), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find("; the run ends with the frames before it"), std::string::npos);
        EXPECT_EQ(lines[1], "wrote results " + dir / "r.jsonl");
        EXPECT_EQ(readLines(dir / "r.jsonl").size(), 2u);
    }
}

// The end of a sequence is no gap: nothing is said.
TEST(ImageSequence, TheLastFrameEndsTheRunInSilence) {
    const TempDir dir;
    writeFrames(dir / "%03d.png", {0, 1, 2});
    const RunResult run =
        runReplay({"--input", dir / "%03d.png", "--results", dir / "r.jsonl", "--no-summary"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "wrote results " + dir / "r.jsonl" + "\n");
}

}  // namespace
