// Frame patterns from arbitrary text: a path is read without fault; a numbered one names its frames
// as printf prints the path itself, a plain one is its own name and says in one line why it is
// plain; and whether two patterns share a name agrees with naming their frames 0..lastIndex.
#include <climits>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "fuzzInput.h"
#include "sources/framePattern.h"

namespace {

std::string printed(const std::string& format, int index) {
    const int length = std::snprintf(nullptr, 0, format.c_str(), index);
    FUZZ_CHECK(length >= 0);
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), index);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

FramePattern checkedPattern(const std::string& text) {
    const FramePattern pattern = parseFramePattern(text);
    if (!pattern.numbered) {
        FUZZ_CHECK(pattern.prefix == text && pattern.suffix.empty());
        FUZZ_CHECK(pattern.plainBecause.empty() == (text.find('%') == std::string::npos));
        FUZZ_CHECK(pattern.plainBecause.find('\n') == std::string::npos);
        FUZZ_CHECK(framePathAt(pattern, 3) == text);
        return pattern;
    }
    FUZZ_CHECK(pattern.plainBecause.empty());
    FUZZ_CHECK(pattern.width >= 0 && pattern.width <= kMaxFrameWidth);
    // What the parser took for one integer conversion printf must take for one too; printf
    // reads the text only up to a NUL.
    if (text.find('\0') == std::string::npos) {
        for (const int index : {0, 7, 12345, INT_MAX, -1, INT_MIN}) {
            FUZZ_CHECK(framePathAt(pattern, index) == printed(text, index));
        }
    }
    return pattern;
}

bool sharedByNaming(const FramePattern& a, const FramePattern& b, int lastIndex) {
    std::unordered_set<std::string> names;
    for (int index = 0; index <= (a.numbered ? lastIndex : 0); ++index) {
        names.insert(framePathAt(a, index));
    }
    for (int index = 0; index <= (b.numbered ? lastIndex : 0); ++index) {
        if (names.count(framePathAt(b, index)) != 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const int lastIndex = input.below(1000);
    const std::size_t split = static_cast<std::size_t>(input.below(65536)) % (input.left() + 1);
    const char* text = reinterpret_cast<const char*>(input.rest());
    const FramePattern a = checkedPattern(std::string(text, split));
    const FramePattern b = checkedPattern(std::string(text + split, input.left() - split));

    const bool shared = shareAName(a, b, lastIndex);
    FUZZ_CHECK(shared == sharedByNaming(a, b, lastIndex));
    FUZZ_CHECK(shared == shareAName(b, a, lastIndex));
    FUZZ_CHECK(shareAName(a, a, lastIndex));
    // Sharing up to a frame is sharing up to any later one.
    FUZZ_CHECK(!shared || shareAName(a, b, INT_MAX));
    return 0;
}
