/*
 * Checks how a frame path such as s3/%04d.png is split into prefix, number field and suffix, how a
 * frame is named from those parts, and whether two patterns can give the same name. Tables of
 * cases fix the parsing and its messages, and snprintf is the reference for the names. For
 * sharing, shareAName() is compared with hand-picked cases and then with a brute-force search over
 * random patterns. That search relies on framePathAt(), which the snprintf test checks separately.
 */
#include "sources/framePattern.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct PatternCase {
    std::string path;
    std::string prefix;
    // 0 when the conversion gives no width.
    int width;
    bool zeroPadded;
    std::string suffix;
};

TEST(FramePattern, ReadsOneIntegerConversionWithItsLiteralPercents) {
    // In the prefix and suffix each %% has already become one '%'. In the last case the first %%
    // gives the prefix "a%", %d is the conversion, and %%b%%%% leaves the suffix "%b%%".
    const std::vector<PatternCase> cases = {
        {"s3/%04d.png", "s3/", 4, true, ".png"},
        {"%d", "", 0, false, ""},
        {"frames/%5d.png", "frames/", 5, false, ".png"},
        {"frames/%9d", "frames/", 9, false, ""},
        {"f%09d.png", "f", 9, true, ".png"},
        {"%0d.png", "", 0, true, ".png"},
        {"100%%/f%03d.png", "100%/f", 3, true, ".png"},
        {"a%%%d%%b%%%%", "a%", 0, false, "%b%%"},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.path);
        const FramePattern pattern = parseFramePattern(c.path);
        EXPECT_TRUE(pattern.numbered);
        EXPECT_EQ(pattern.prefix, c.prefix);
        EXPECT_EQ(pattern.width, c.width);
        EXPECT_EQ(pattern.zeroPadded, c.zeroPadded);
        EXPECT_EQ(pattern.suffix, c.suffix);
        EXPECT_EQ(pattern.plainBecause, "");
    }
}

struct PlainCase {
    std::string path;
    // The start of the expected reason; the message may go on after it.
    std::string because;  // "" when the path holds no '%'
};

TEST(FramePattern, AnythingElseIsAPlainPathThatSaysWhy) {
    const std::vector<PlainCase> cases = {
        {"flight.mp4", ""},
        {"100%sure/flight.mp4", "%s is not an integer conversion such as %d or %05d"},
        {"x%s.png", "%s is not an integer conversion"},
        {"x%n.png", "%n is not an integer conversion"},
        {"x%i.png", "%i is not an integer conversion"},
        {"x%ld.png", "%ld is not an integer conversion"},
        {"x%-5d.png", "%-5d is not an integer conversion"},
        {"x%+d.png", "%+d is not an integer conversion"},
        {"x%.3d.png", "%.3d is not an integer conversion"},
        {"x%00d.png", "%00d is not an integer conversion"},
        {"x%*d.png", "%*d is not an integer conversion"},
        {"x%\n.png", "%\\x0a is not an integer conversion"},
        {"x%10d.png", "%10d is wider than 9 digits"},
        {"x%1000000000d.png", "%1000000000d is wider than 9 digits"},
        {"x%0000000000000000000000005d", "%000000000000000... is not an integer conversion"},
        {"%d/%03d.png", "%d and %03d are two conversions, and a frame pattern takes one"},
        {"x%d%s", "%s is not an integer conversion"},
        {"100%%.mp4", "it holds no conversion, only %% (a literal '%')"},
        {"frames/%", "a '%' at its end starts no conversion"},
        {"frames/%5", "%5 is not an integer conversion"},
    };
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(c.path);
        const FramePattern pattern = parseFramePattern(c.path);
        EXPECT_FALSE(pattern.numbered);
        // A plain path is kept whole in the prefix, with a %% still doubled, so the frame index
        // does not change its name.
        EXPECT_EQ(pattern.prefix, c.path);
        EXPECT_EQ(framePathAt(pattern, 7), c.path);
        EXPECT_EQ(pattern.plainBecause.substr(0, c.because.size()), c.because);
        // An empty beginning matches any message, so the line above proves nothing for a path
        // without '%'. This one makes sure that no reason is given there.
        EXPECT_EQ(pattern.plainBecause.empty(), c.because.empty()) << pattern.plainBecause;
    }
}

TEST(FramePattern, NamesEachFrameAsPrintfWould) {
    const std::vector<std::string> patterns = {"%d",   "f%d.png",     "s3/%04d.png",    "%5d",
                                               "x%1d", "%01d",        "%0d.png",        "%09d",
                                               "%9d|", "100%%/f%03d", "a%%%d%%b%%%%c%%"};
    // The minus sign counts towards the width and stands before the zeros: -42 in s3/%04d.png
    // gives s3/-042.png. INT_MIN has no positive counterpart in an int, so naming it must not
    // depend on negating one.
    const std::vector<int> indices = {0,  1,   9,         10,        99,      100,    12345,
                                      -1, -42, 999999999, 123456789, INT_MAX, INT_MIN};
    for (const std::string& text : patterns) {
        const FramePattern pattern = parseFramePattern(text);
        ASSERT_TRUE(pattern.numbered) << text;
        for (const int index : indices) {
            char printed[64];
            std::snprintf(printed, sizeof printed, text.c_str(), index);
            EXPECT_EQ(framePathAt(pattern, index), printed) << text << " " << index;
        }
    }
}

struct ShareCase {
    std::string a;
    std::string b;
    bool share;
    // The last frame of both patterns, itself included. Frames count from 0, so -1 leaves a
    // numbered pattern without a name, and x%d never gives x-1.
    int lastIndex;
};

TEST(FramePattern, SharesANameExactlyWhenSomeFramesPrintTheSame) {
    // The two frames need not have the same index: %d0 at frame 1 and %d at frame 10 both print
    // 10. The limit holds for each of them: f123456%d.png starts at f1234560.png, which f%d.png
    // reaches only at frame 1234560, far beyond 20000. Likewise %d1 gives 21474836471 at INT_MAX,
    // while %d8 would need frame 2147483648 for 21474836488.
    const std::vector<ShareCase> cases = {
        {"s3/%04d.png", "s3/%03d.png", true, INT_MAX},  // frame 1000 of both
        {"s3/%04d.png", "s3/%03d.png", false, 999},     // ... and none before it
        {"s2/%d.png", "s2/%02d.png", true, INT_MAX},    // 10
        {"a/%03d.png", "b/%03d.png", false, INT_MAX},
        {"x%d.png", "x12.png", true, INT_MAX},
        {"x%d.png", "x012.png", false, INT_MAX},
        {"x%03d.png", "x012.png", true, INT_MAX},
        {"%02d.png", "1.png", false, INT_MAX},
        {"%02d.png", "01.png", true, INT_MAX},
        {"f1%d.png", "f%d.png", true, INT_MAX},  // f1 5 is f 15
        {"f%d.png", "f123456%d.png", true, INT_MAX},
        {"f%d.png", "f123456%d.png", false, 20000},
        {"%05d.png", "%5d.png", true, INT_MAX},  // from 10000 on both print the bare number
        {"%05d.png", "%5d.png", false, 9999},
        {"x %2d", "x%3d", true, INT_MAX},  // "x  5"
        {"x%2d", "x%03d", true, INT_MAX},  // 100
        {"%d.png", "%d.jpg", false, INT_MAX},
        {"a%db", "a%dc", false, INT_MAX},
        {"%d0", "%d", true, INT_MAX},  // 10
        {"%01d", "%d", true, 0},
        {"x%d", "x2147483647", true, INT_MAX},
        {"x%d", "x2147483648", false, INT_MAX},
        {"x%d", "x-1", false, INT_MAX},
        {"%d1", "21474836471", true, INT_MAX},
        {"%d8", "21474836488", false, INT_MAX},
        {"%d", "%d", false, -1},
        {"same.mp4", "same.mp4", true, INT_MAX},
        {"one.mp4", "two.mp4", false, INT_MAX},
        {"100%%.mp4", "100%%.mp4", true, INT_MAX},
        {"100%%/%d.png", "100%/1.png", true, INT_MAX},
        {"100%%/%d.png", "100%%/1.png", false, INT_MAX},  // a plain path is its text
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.a + " and " + c.b + " up to " + std::to_string(c.lastIndex));
        const FramePattern a = parseFramePattern(c.a), b = parseFramePattern(c.b);
        EXPECT_EQ(shareAName(a, b, c.lastIndex), c.share);
        // Sharing is symmetric, so the order of the arguments must not matter.
        EXPECT_EQ(shareAName(b, a, c.lastIndex), c.share);
    }
}

// A small pattern of the few characters that make names meet: digits in the prefix and suffix,
// spaces beside a space-padded field; or a plain path of them.
FramePattern randomPattern(std::mt19937& random) {
    static const char kCharacters[] = "01120 a";
    // The range 0 to 6 covers the seven characters above without the terminating null, and has to
    // change with them.
    std::uniform_int_distribution<int> character(0, 6), length(0, 2), width(0, 4), coin(0, 1);
    const auto text = [&] {
        std::string s(static_cast<std::size_t>(length(random)), ' ');
        for (char& c : s) c = kCharacters[character(random)];
        return s;
    };
    FramePattern pattern;
    pattern.numbered = character(random) != 0;
    // A plain path is made of three pieces, up to six characters, so that it is long enough to
    // equal a prefix, number and suffix put together.
    pattern.prefix = text() + (pattern.numbered ? "" : text() + text());
    if (pattern.numbered) {
        pattern.suffix = text();
        pattern.width = width(random);
        pattern.zeroPadded = coin(random) != 0;
    }
    return pattern;
}

// Which of the patterns share a name, found by naming every frame 0..lastIndex.
std::vector<std::uint64_t> sharedByBruteForce(const std::vector<FramePattern>& patterns,
                                              int lastIndex) {
    // For each name, a mask with bit i set when pattern i gives that name. A mask has 64 bits, so
    // there can be no more than 64 patterns.
    std::unordered_map<std::string, std::uint64_t> namedBy;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        // A plain path has the same name at every index, so one is enough.
        const int last = patterns[i].numbered ? lastIndex : 0;
        for (int index = 0; index <= last; ++index) {
            namedBy[framePathAt(patterns[i], index)] |= std::uint64_t{1} << i;
        }
    }
    std::vector<std::uint64_t> shared(patterns.size(), 0);
    for (const auto& name : namedBy) {
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            // Each pattern that gives the name takes over its whole mask. With bits 0 and 2 set,
            // patterns 0 and 2 are each marked as sharing with both, themselves included.
            if ((name.second >> i & 1) != 0) shared[i] |= name.second;
        }
    }
    return shared;
}

TEST(FramePattern, SharingAgreesWithNamingEveryFrame) {
    // The fixed seed repeats the same patterns on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(7);
    int sharing = 0, pairs = 0;
    // The generator runs on between rounds, so the second 20000 tests new patterns.
    for (const int lastIndex : {0, 9, 10, 100, 1009, 20000, 20000}) {
        std::vector<FramePattern> patterns;
        // As many patterns as the masks of sharedByBruteForce() have bits.
        for (int i = 0; i < 64; ++i) patterns.push_back(randomPattern(random));
        const std::vector<std::uint64_t> shared = sharedByBruteForce(patterns, lastIndex);
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            for (std::size_t j = 0; j < patterns.size(); ++j) {
                const bool expected = (shared[i] >> j & 1) != 0;
                ASSERT_EQ(shareAName(patterns[i], patterns[j], lastIndex), expected)
                    << "'" << patterns[i].prefix << "' " << patterns[i].width
                    << (patterns[i].zeroPadded ? " zero " : " space ") << "'" << patterns[i].suffix
                    << "' and '" << patterns[j].prefix << "' " << patterns[j].width
                    << (patterns[j].zeroPadded ? " zero " : " space ") << "'" << patterns[j].suffix
                    << "' up to " << lastIndex;
                // A pattern shares its names with itself, which says nothing about the comparison,
                // so those pairs are not counted here.
                sharing += expected && i != j ? 1 : 0;
                ++pairs;
            }
        }
    }
    // Many pairs of different patterns share a name, or the comparison would prove little.
    EXPECT_GT(sharing, pairs / 50);
}

}  // namespace
