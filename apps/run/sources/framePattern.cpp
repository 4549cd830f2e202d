#include "sources/framePattern.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// A run of literal text (%% already made '%') or a conversion as printf would read it.
struct Piece {
    bool conversion = false;
    std::string text;
};

// The extent of the conversion starting at the '%' at `at`: flags, width, precision, length
// and its letter, or the rest of the path when that ends first.
std::size_t conversionLength(const std::string& path, std::size_t at) {
    std::size_t end = path.find_first_not_of("-+ #'0123456789.*", at + 1);
    if (end == std::string::npos) return path.size() - at;
    end = path.find_first_not_of("hlLqjzt", end);
    return end == std::string::npos ? path.size() - at : end + 1 - at;
}

std::vector<Piece> pieces(const std::string& path) {
    std::vector<Piece> all{Piece{}};
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            all.back().text += path[i];
        } else if (i + 1 < path.size() && path[i + 1] == '%') {
            all.back().text += '%';
            ++i;
        } else {
            const std::size_t length = conversionLength(path, i);
            all.push_back(Piece{true, path.substr(i, length)});
            all.push_back(Piece{});
            i += length - 1;
        }
    }
    return all;
}

// A conversion's text fit for a one-line message: at most 16 bytes, none of them a control.
std::string shown(const std::string& conversion) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < conversion.size() && i < 16; ++i) {
        const unsigned char c = static_cast<unsigned char>(conversion[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
        }
    }
    return conversion.size() > 16 ? out + "..." : out;
}

enum class Kind { Integer, TooWide, Other };

struct Classified {
    Kind kind = Kind::Other;
    int width = 0;
    bool zeroPadded = false;
};

// %d, %Nd and %0Nd, N without a leading zero; any other conversion is no frame number.
Classified classify(const std::string& conversion) {
    Classified result;
    if (conversion.size() < 2 || conversion.back() != 'd') return result;
    std::string digits = conversion.substr(1, conversion.size() - 2);
    result.zeroPadded = !digits.empty() && digits.front() == '0';
    if (result.zeroPadded) digits.erase(0, 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return result;
    if (!digits.empty() && digits.front() == '0') return result;
    for (const char c : digits) {
        result.width = std::min(result.width * 10 + (c - '0'), kMaxFrameWidth + 1);
    }
    result.kind = result.width > kMaxFrameWidth ? Kind::TooWide : Kind::Integer;
    return result;
}

// Why pieces with these conversions make no pattern, or "" when they make one.
std::string whyPlain(const std::vector<std::string>& conversions) {
    for (const std::string& conversion : conversions) {
        if (conversion == "%") return "a '%' at its end starts no conversion";
        const Kind kind = classify(conversion).kind;
        if (kind == Kind::Other) {
            return shown(conversion) + " is not an integer conversion such as %d or %05d";
        }
        if (kind == Kind::TooWide) {
            return shown(conversion) + " is wider than " + std::to_string(kMaxFrameWidth) +
                   " digits";
        }
    }
    if (conversions.empty()) return "it holds no conversion, only %% (a literal '%')";
    if (conversions.size() > 1) {
        return shown(conversions[0]) + " and " + shown(conversions[1]) +
               " are two conversions, and a frame pattern takes one";
    }
    return "";
}

FramePattern plain(const std::string& path, const std::string& why) {
    FramePattern pattern;
    pattern.prefix = path;
    pattern.plainBecause = why;
    return pattern;
}

FramePattern numbered(const std::vector<Piece>& all) {
    FramePattern pattern;
    pattern.numbered = true;
    bool after = false;
    for (const Piece& piece : all) {
        if (piece.conversion) {
            const Classified conversion = classify(piece.text);
            pattern.width = conversion.width;
            pattern.zeroPadded = conversion.zeroPadded;
            after = true;
        } else {
            (after ? pattern.suffix : pattern.prefix) += piece.text;
        }
    }
    return pattern;
}

// One way a pattern prints its number: `pad` pad characters, then `digits` digits with no
// leading zero (but for 0 itself). A plain path prints none.
struct Layout {
    const FramePattern* pattern;
    std::size_t pad = 0;
    std::size_t digits = 0;

    std::size_t length() const {
        return pattern->prefix.size() + pad + digits + pattern->suffix.size();
    }
};

// Every layout of a pattern's numbers up to a bound of boundDigits digits.
std::vector<Layout> layouts(const FramePattern& pattern, std::size_t boundDigits) {
    if (!pattern.numbered) return {Layout{&pattern, 0, 0}};
    std::vector<Layout> all;
    for (std::size_t digits = 1; digits <= boundDigits; ++digits) {
        const int pad = std::max(pattern.width - static_cast<int>(digits), 0);
        all.push_back(Layout{&pattern, static_cast<std::size_t>(pad), digits});
    }
    return all;
}

// What a layout puts at one position of a name: a given character, or digit `place` of the
// number.
struct Slot {
    char fixed = 0;
    int place = -1;
};

Slot slotAt(const Layout& layout, std::size_t at) {
    const FramePattern& pattern = *layout.pattern;
    if (at < pattern.prefix.size()) return Slot{pattern.prefix[at], -1};
    at -= pattern.prefix.size();
    if (at < layout.pad) return Slot{pattern.zeroPadded ? '0' : ' ', -1};
    at -= layout.pad;
    if (at < layout.digits) return Slot{0, static_cast<int>(at)};
    return Slot{pattern.suffix[at - layout.digits], -1};
}

int lowestDigit(const Layout& layout, int place) {
    return place == 0 && layout.digits > 1 ? '1' : '0';
}

bool accepts(const Layout& layout, const Slot& slot, int c) {
    if (slot.place < 0) return slot.fixed == c;
    return c >= lowestDigit(layout, slot.place) && c <= '9';
}

// Whether the digit c keeps a number within the bound. Only a number as long as the bound can
// pass it, and only while it is tight: while its digits so far are the bound's.
bool staysWithin(const Slot& slot, int c, const std::string& bound, bool& tight) {
    if (slot.place < 0 || !tight) return true;
    const char limit = bound[static_cast<std::size_t>(slot.place)];
    tight = c == limit;
    return c <= limit;
}

// Whether two layouts print one name: position by position a character both allow, with the
// numbers within the bound. The states are which of the two numbers are still tight.
bool layoutsMeet(const Layout& a, const Layout& b, const std::string& bound) {
    if (a.length() != b.length()) return false;
    const auto state = [](bool tightA, bool tightB) {
        return (tightA ? 1u : 0u) | (tightB ? 2u : 0u);
    };
    unsigned reachable = 1u << state(a.digits == bound.size(), b.digits == bound.size());
    for (std::size_t at = 0; at < a.length() && reachable != 0; ++at) {
        const Slot slotA = slotAt(a, at), slotB = slotAt(b, at);
        const int first = slotA.place < 0 ? slotA.fixed : lowestDigit(a, slotA.place);
        const int last = slotA.place < 0 ? slotA.fixed : '9';
        unsigned next = 0;
        for (int c = first; c <= last; ++c) {
            if (!accepts(b, slotB, c)) continue;
            for (unsigned s = 0; s < 4; ++s) {
                bool tightA = (s & 1u) != 0, tightB = (s & 2u) != 0;
                if ((reachable >> s & 1u) != 0 && staysWithin(slotA, c, bound, tightA) &&
                    staysWithin(slotB, c, bound, tightB)) {
                    next |= 1u << state(tightA, tightB);
                }
            }
        }
        reachable = next;
    }
    return reachable != 0;
}

}  // namespace

FramePattern parseFramePattern(const std::string& path) {
    if (path.find('%') == std::string::npos) return plain(path, "");
    const std::vector<Piece> all = pieces(path);
    std::vector<std::string> conversions;
    for (const Piece& piece : all) {
        if (piece.conversion) conversions.push_back(piece.text);
    }
    const std::string why = whyPlain(conversions);
    return why.empty() ? numbered(all) : plain(path, why);
}

std::string framePathAt(const FramePattern& pattern, int index) {
    if (!pattern.numbered) return pattern.prefix;
    // As a long long, so that the magnitude of INT_MIN is one too.
    const long long value = index;
    const std::string digits = std::to_string(value < 0 ? -value : value);
    const std::string sign = value < 0 ? "-" : "";
    const int printed = static_cast<int>(sign.size() + digits.size());
    const std::size_t pad = static_cast<std::size_t>(std::max(pattern.width - printed, 0));
    const std::string field = pattern.zeroPadded ? sign + std::string(pad, '0') + digits
                                                 : std::string(pad, ' ') + sign + digits;
    return pattern.prefix + field + pattern.suffix;
}

bool shareAName(const FramePattern& a, const FramePattern& b, int lastIndex) {
    if (lastIndex < 0) return false;
    const std::string bound = std::to_string(lastIndex);
    for (const Layout& x : layouts(a, bound.size())) {
        for (const Layout& y : layouts(b, bound.size())) {
            if (layoutsMeet(x, y, bound)) return true;
        }
    }
    return false;
}
