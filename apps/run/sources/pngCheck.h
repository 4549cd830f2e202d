#pragma once

#include <string>
#include <vector>

// Why libpng would fail on the bytes of a PNG file, found here before libpng sees them: libpng
// says it on stderr in a line of its own, past the run's one-line messages. Finds a file cut short,
// a chunk whose CRC does not match its bytes and a file without IHDR first or without IEND, which
// is what a torn copy or a damaged disk leaves. Empty for bytes whose chunks are whole, and for
// bytes that are no PNG at all (the decoders tell those without a word).
std::string pngDamage(const std::vector<unsigned char>& bytes);
