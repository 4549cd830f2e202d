#include "sources/pngCheck.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// A chunk's length, type and CRC around its data.
constexpr std::size_t kChunkFrame = 12;
// The largest length PNG allows a chunk.
constexpr std::uint32_t kMaxChunk = 0x7fffffffu;

// The CRC-32 PNG puts after each chunk, over its type and data.
std::uint32_t crc32(const unsigned char* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xffu] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::uint32_t bigEndian(const unsigned char* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
}

// A chunk type as text for a message: its four letters, or "a chunk" when they are not letters.
std::string typeName(const unsigned char* type) {
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = type[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return "a chunk";
    }
    return "its " + std::string(reinterpret_cast<const char*>(type), 4) + " chunk";
}

}  // namespace

std::string pngDamage(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < sizeof kSignature ||
        std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0) {
        return "";
    }
    std::size_t at = sizeof kSignature;
    for (bool first = true;; first = false) {
        if (bytes.size() - at < kChunkFrame) return "the PNG file is cut short";
        const std::uint32_t length = bigEndian(&bytes[at]);
        const unsigned char* type = &bytes[at + 4];
        if (length > kMaxChunk) return "the PNG file has a chunk longer than PNG allows";
        if (first && std::memcmp(type, "IHDR", 4) != 0) {
            return "the PNG file does not start with its IHDR chunk";
        }
        if (bytes.size() - at - kChunkFrame < length) return "the PNG file is cut short";
        if (crc32(type, 4 + std::size_t{length}) != bigEndian(type + 4 + length)) {
            return "the CRC of " + typeName(type) + " does not match: the PNG file is damaged";
        }
        if (std::memcmp(type, "IEND", 4) == 0) return "";
        at += kChunkFrame + length;
    }
}
