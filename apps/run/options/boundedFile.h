#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// Settings files (colour profiles, LED models, camera files) are small: anything larger is not
// one, and is refused before it is read into memory.
constexpr std::size_t MAX_SETTINGS_FILE = 1 << 20;

// Why a settings file could not be read, in one line naming the file.
class SettingsFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The whole text of a regular file of at most `limit` bytes. A directory, a FIFO, a device or a
// socket is named as such, and is not opened in a way that could block; a larger file, or one
// that grows past the limit while it is read, is refused.
std::string readSettingsFile(const std::string& path, std::size_t limit = MAX_SETTINGS_FILE);
