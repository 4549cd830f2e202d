// The outputs' files in the test's own process: temporaries, replacement and checks.
#include "outputs/outputs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "outputs/outputChecks.h"
#include "testSupport.h"

namespace fs = std::filesystem;

namespace {

std::size_t entries(const TempDir& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

// An abandoned file leaves the target and no temporary; a committed one replaces the target.
TEST(AtomicFile, ReplacesTheTargetOnlyWhenCommitted) {
    const TempDir dir;
    const std::string target = dir / "results.jsonl";
    writeFile(target, "old");
    {
        AtomicFile abandoned(resolveOutput(target));
        abandoned.write("abandoned", 9);
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(entries(dir), 1u);
    AtomicFile file(resolveOutput(target));
    EXPECT_EQ(file.temporary().rfind(dir.path() + "/.", 0), 0u) << file.temporary();
    file.write("new", 3);
    Replacement replacement;
    file.commit(replacement);
    replacement.done();
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(entries(dir), 1u);
}

// Names planted where an earlier scheme put its temporaries (.NAME.PID.tmp): a link to another
// file, and a read-only file. Neither is opened, followed or reused.
TEST(AtomicFile, PlantedTemporariesAreNeverUsed) {
    const TempDir dir;
    writeFile(dir / "victim", "victim");
    const std::string planted = dir / (".results.jsonl." + std::to_string(getpid()) + ".tmp");
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "read-only file");
        fs::remove(planted);
        if (link) {
            fs::create_symlink(dir / "victim", planted);
        } else {
            writeFile(planted, "planted");
            ASSERT_EQ(chmod(planted.c_str(), 0444), 0);
        }
        LinesOutput output(dir / "results.jsonl");
        output.write(Record{{"frame", 0}});
        OutputSet all;
        all.add(output);
        all.commit();
        EXPECT_EQ(readFile(dir / "results.jsonl"), "{\"frame\":0}\n");
        EXPECT_EQ(readFile(dir / "victim"), "victim");
        EXPECT_FALSE(fs::is_symlink(dir / "results.jsonl"));
        EXPECT_EQ(fs::is_symlink(planted), link);
    }
}

// A replacement that fails part way puts back every file it had replaced.
TEST(Replacement, RollsBackWhatItReplaced) {
    const TempDir dir;
    writeFile(dir / "a", "old a");
    AtomicFile a(resolveOutput(dir / "a"));
    a.write("new a", 5);
    AtomicFile b(resolveOutput(dir / "b"));
    b.write("new b", 5);
    {
        Replacement replacement;
        a.commit(replacement);
        b.commit(replacement);
        EXPECT_EQ(readFile(dir / "a"), "new a");
        EXPECT_THROW(replacement.replace(dir / "missing", resolveOutput(dir / "c")), OutputFailure);
    }
    EXPECT_EQ(readFile(dir / "a"), "old a");
    EXPECT_FALSE(fs::exists(dir / "b"));
    EXPECT_EQ(entries(dir), 1u);
}

TEST(WriteFileAtomically, ReplacesARegularFileAndWritesAFifoInPlace) {
    const TempDir dir;
    writeFile(dir / "profile.json", "{}");
    ASSERT_EQ(chmod((dir / "profile.json").c_str(), 0600), 0);
    writeFileAtomically(dir / "profile.json", "{\"h\":1}");
    EXPECT_EQ(readFile(dir / "profile.json"), "{\"h\":1}");
    struct stat st {};
    ASSERT_EQ(stat((dir / "profile.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_THROW(writeFileAtomically(dir.path(), "x"), OutputFailure);
    EXPECT_THROW(writeFileAtomically(dir / "missing/profile.json", "x"), OutputFailure);
    EXPECT_EQ(entries(dir), 1u);
}

// A PNG sequence takes exactly one integer conversion of at most 9 digits; any other path is one
// file, a video by its extension, whatever '%' it holds.
TEST(AnnotatedKind, FollowsTheFramePatternRule) {
    EXPECT_EQ(annotatedKind("a%9d.png"), AnnotatedKind::PngSequence);
    EXPECT_EQ(annotatedKind("run%02d/frame.png"), AnnotatedKind::PngSequence);
    EXPECT_EQ(annotatedKind("100%sure/flight.mp4"), AnnotatedKind::Video);
    EXPECT_EQ(annotatedKind("x%n.avi"), AnnotatedKind::Video);
    const struct {
        const char* path;
        const char* mention;
    } refused[] = {{"a%10d.png", "%10d is wider than 9 digits"},
                   {"a%2147483647d.png", "wider than 9 digits"},
                   {"x%s.png", "%s is not an integer conversion"},
                   {"x%n.png", "%n is not an integer conversion"},
                   {"%d%d.png", "two conversions"}};
    for (const auto& c : refused) {
        try {
            annotatedKind(c.path);
            ADD_FAILURE() << c.path << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos) << e.what();
        }
    }
}

TEST(DistinctFiles, SameFileByPathOrInode) {
    const TempDir dir;
    writeFile(dir / "a", "a");
    fs::create_symlink("a", dir / "link");
    const auto refused = [](const NamedFile& input, const std::vector<NamedFile>& outputs) {
        try {
            checkDistinctFiles(
                input.path.empty() ? std::vector<NamedFile>{} : std::vector<NamedFile>{input},
                outputs);
        } catch (const std::invalid_argument&) {
            return true;
        }
        return false;
    };
    EXPECT_FALSE(refused({}, {{"--results", dir / "a"}, {"--truth", dir / "b"}}));
    EXPECT_TRUE(refused({}, {{"--results", dir / "a"}, {"--truth", dir / "link"}}));
    EXPECT_TRUE(refused({}, {{"--results", dir / "new"}, {"--truth", dir.path() + "//./new"}}));
    EXPECT_TRUE(refused({"--input", dir / "a"}, {{"--annotated", dir / "link"}}));
    EXPECT_TRUE(
        refused({}, {{"--results", dir / "000.png"}, {"--annotated", dir / "%03d.png", true}}));
}

// Two patterns clash when any frame of one names any frame of the other, however far into the
// sequence: %03d and %04d both name 1000.png, %d and %02d both name 10.png. Nothing needs to exist.
TEST(DistinctFiles, PatternsAreComparedInEveryFrame) {
    const TempDir dir;
    std::filesystem::create_directories(dir / "in/sub");
    std::filesystem::create_directories(dir / "out");
    const auto clash = [](const std::string& input, const std::string& output) {
        try {
            checkDistinctFiles({{"--input", input, true}}, {{"--annotated", output, true}});
        } catch (const std::invalid_argument&) {
            return true;
        }
        return false;
    };
    EXPECT_TRUE(clash(dir / "in/%04d.png", dir / "in/%03d.png"));
    EXPECT_TRUE(clash(dir / "in/%d.png", dir / "in/%02d.png"));
    EXPECT_TRUE(clash(dir / "in/%03d.png", dir / "in/sub/../%03d.png"));
    EXPECT_TRUE(clash(dir / "in/1%03d.png", dir / "in/%d.png"));
    EXPECT_FALSE(clash(dir / "in/%04d.png", dir / "out/%04d.png"));
    EXPECT_FALSE(clash(dir / "in/a%03d.png", dir / "in/b%03d.png"));
    EXPECT_FALSE(clash(dir / "in/%03d.png", dir / "in/%03d.png.png"));
    // A frame of the output that is a link to a frame of the input, under another name.
    writeFile(dir / "in/000.png", "frame");
    std::filesystem::create_symlink(dir / "in/000.png", dir / "out/f000.png");
    EXPECT_TRUE(clash(dir / "in/%03d.png", dir / "out/f%03d.png"));
    // A path that is no pattern is one file, compared as such.
    EXPECT_FALSE(clash(dir / "in/100%sure.mp4", dir / "in/%03d.png"));
    EXPECT_TRUE(clash(dir / "in/100%sure.mp4", dir / "in/./100%sure.mp4"));
}

// Each run's outputs for one set of targets: a run that started before another put its files in
// place puts nothing of its own there, so that the set stays the other run's whole.
class TwoRuns : public ::testing::Test {
  protected:
    struct Run {
        Run(const TempDir& dir, const std::string& text)
            : results(dir / "results.jsonl"), truth(dir / "truth.jsonl") {
            results.writeLine(text);
            truth.writeLine(text);
        }
        void add(OutputSet& set) {
            set.add(results);
            set.add(truth);
        }
        LinesOutput results;
        LinesOutput truth;
    };

    void expectSet(const std::string& text) {
        EXPECT_EQ(readFile(dir / "results.jsonl"), text + "\n");
        EXPECT_EQ(readFile(dir / "truth.jsonl"), text + "\n");
    }

    TempDir dir;
};

TEST_F(TwoRuns, TheLaterCommitOfARunThatStartedEarlierIsRefused) {
    for (const bool earlierFiles : {false, true}) {
        SCOPED_TRACE(earlierFiles ? "over earlier files" : "new files");
        fs::remove(dir / "results.jsonl");
        fs::remove(dir / "truth.jsonl");
        if (earlierFiles) {
            writeFile(dir / "results.jsonl", "earlier\n");
            writeFile(dir / "truth.jsonl", "earlier\n");
        }
        Run first(dir, "first");
        Run second(dir, "second");
        OutputSet secondSet;
        second.add(secondSet);
        secondSet.commit();
        OutputSet firstSet;
        first.add(firstSet);
        try {
            firstSet.commit();
            ADD_FAILURE() << "the first run replaced the second run's files";
        } catch (const OutputFailure& e) {
            EXPECT_NE(std::string(e.what()).find("after this run started"), std::string::npos)
                << e.what();
        }
        expectSet("second");
    }
    EXPECT_EQ(entries(dir), 2u);
}

// Another run in the middle of its commit holds a lock on each file it replaces: a commit that
// meets one refuses, and puts back what it had already replaced.
TEST_F(TwoRuns, ACommitThatMeetsAnotherInProgressIsRefused) {
    writeFile(dir / "results.jsonl", "earlier\n");
    writeFile(dir / "truth.jsonl", "earlier\n");
    const int other = open((dir / "truth.jsonl").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    {
        Run run(dir, "this run");
        OutputSet set;
        run.add(set);
        try {
            set.commit();
            ADD_FAILURE() << "committed beside another commit";
        } catch (const OutputFailure& e) {
            EXPECT_NE(std::string(e.what()).find("another run is putting its files there"),
                      std::string::npos)
                << e.what();
        }
    }
    close(other);
    expectSet("earlier");
    EXPECT_EQ(entries(dir), 2u);
}

// A directory where no file can be created is named as the cause, not the file.
TEST(Messages, ADirectoryThatTakesNoFileIsBlamed) {
    const TempDir dir;
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted";
    }
    for (const bool video : {false, true}) {
        try {
            if (video) {
                AnnotatedOutput output(dir / "a.mp4", 30);
            } else {
                LinesOutput output(dir / "r.jsonl");
            }
            ADD_FAILURE() << "created in a read-only directory";
        } catch (const OutputFailure& e) {
            EXPECT_NE(std::string(e.what()).find("in " + dir.path() + ": Read-only file system"),
                      std::string::npos)
                << e.what();
        }
    }
    umount2(dir.path().c_str(), MNT_DETACH);
}

// The frames written behind go round in the buffers given back: a frame held elsewhere too is
// copied, after the first few into one of them, and the copy holds the frame's pixels.
TEST(AnnotatedCopies, ReuseTheBuffersGivenBack) {
    const TempDir dir;
    AnnotatedOutput output(dir / "%03d.png", 30);
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(0, 0, 255));
    const cv::Mat held = frame;
    cv::Mat first = output.takeToWrite(frame);
    const uchar* buffer = first.data;
    output.giveBack(std::move(first));
    cv::circle(frame, {20, 20}, 9, cv::Scalar(255, 0, 0), cv::FILLED);
    const cv::Mat second = output.takeToWrite(frame);
    EXPECT_EQ(second.data, buffer);
    EXPECT_EQ(cv::norm(second, frame, cv::NORM_INF), 0);
    EXPECT_EQ(frame.data, held.data);
    EXPECT_NE(output.takeToWrite(frame).data, buffer);
}

// A frame that nothing else holds is not copied: its pixels go to the writing thread, and the
// frame gets a buffer given back in their place.
TEST(AnnotatedCopies, TakeTheFramesPixelsWhenNothingElseHoldsThem) {
    const TempDir dir;
    AnnotatedOutput output(dir / "%03d.png", 30);
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(0, 0, 255));
    const uchar* pixels = frame.data;
    cv::Mat first = output.takeToWrite(frame);
    EXPECT_EQ(first.data, pixels);
    EXPECT_TRUE(frame.empty());
    output.giveBack(std::move(first));
    frame.create(48, 64, CV_8UC3);
    frame.setTo(cv::Scalar(255, 0, 0));
    const uchar* second = frame.data;
    const cv::Mat taken = output.takeToWrite(frame);
    EXPECT_EQ(taken.data, second);
    EXPECT_EQ(cv::norm(taken, cv::Mat(48, 64, CV_8UC3, cv::Scalar(255, 0, 0)), cv::NORM_INF), 0);
    EXPECT_EQ(frame.data, pixels);
}

// With every descriptor taken the video says so, rather than that there is no encoder for it.
TEST(Messages, TooManyOpenFilesIsSaidAsSuch) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
    const TempDir dir;
    AnnotatedOutput output(dir / "a.avi", 30);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit few{256, limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    std::string message;
    try {
        output.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 255)));
    } catch (const OutputFailure& e) {
        message = e.what();
    }
    for (const int fd : taken) close(fd);
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_NE(message.find("Too many open files"), std::string::npos) << message;
}

}  // namespace
