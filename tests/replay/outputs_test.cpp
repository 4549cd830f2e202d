// The outputs' files in the test's own process: temporaries, replacement and checks.
#include "outputs/outputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
        EXPECT_THROW(replacement.replace(dir / "missing", dir / "c"), OutputFailure);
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

TEST(FramePath, PatternsThatMakeNoNameAreRefused) {
    EXPECT_EQ(framePath("out/%05d.png", 42), "out/00042.png");
    EXPECT_EQ(annotatedKind("a%255d.png"), AnnotatedKind::PngSequence);
    for (const char* refused : {"a%256d.png", "a%2147483647d.png", "a%99999999999999999999d.png"}) {
        EXPECT_THROW(annotatedKind(refused), std::invalid_argument) << refused;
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
    EXPECT_FALSE(
        refused({"--input", dir / "%03d.png", true}, {{"--annotated", dir / "%04d.png", true}}));
    EXPECT_TRUE(
        refused({}, {{"--results", dir / "000.png"}, {"--annotated", dir / "%03d.png", true}}));
}

}  // namespace
