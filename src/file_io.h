// The file system as the configuration update needs it. One implementation per platform
// (file_io_win32.cpp, file_io_posix.cpp); paths are UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace flightmode {

// An open file, closed when it goes out of scope. That close is for paths where the outcome is
// already known; after a write, closeFile says whether the close failed.
class File {
 public:
  File() = default;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : handle_(other.release()) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  ~File() { close(); }

  bool isOpen() const { return handle_ != kInvalid; }
  std::intptr_t get() const { return handle_; }
  std::intptr_t release() {
    const std::intptr_t h = handle_;
    handle_ = kInvalid;
    return h;
  }
  void close();

  static constexpr std::intptr_t kInvalid = -1;

 private:
  std::intptr_t handle_ = kInvalid;
};

struct OpenResult {
  File file;
  std::string error;  // empty on success
};

struct ReadResult {
  std::size_t count = 0;  // 0 with an empty error: the end of the file
  std::string error;
};

// True when the path names an existing entry, links followed, that is not a directory.
bool pathIsFile(const std::string& path);

// Opens an existing file for reading only.
OpenResult openForReading(const std::string& path);

// Opens an existing regular file for reading and writing; never creates one. Where the system
// has share modes, nobody else may write the file while it is open; readers still may.
OpenResult openForUpdate(const std::string& path);

// The size the file has now, as a hint for how much to read; 0 when unknown.
std::uint64_t sizeHint(File& file);

ReadResult readSome(File& file, char* buffer, std::size_t size);

// Writes all of the bytes at the current position; returns the error, empty on success.
std::string writeAll(File& file, std::string_view bytes);

// Moves the position to `offset` bytes from the start.
std::string seekTo(File& file, std::uint64_t offset);

// Makes the file `length` bytes long, cutting off what lies beyond.
std::string setLength(File& file, std::uint64_t length);

// Returns once what was written is on the device, or with the error the device gave.
std::string flushToDevice(File& file);

// Closes the file and says whether that failed; the file is closed either way.
std::string closeFile(File& file);

}  // namespace flightmode
