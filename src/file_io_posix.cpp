#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_io.h"

namespace flightmode {
namespace {

std::string errorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int fd(const File& file) { return static_cast<int>(file.get()); }

// Anything but a regular file is refused: a FIFO would block the open or the read, a device
// never ends or swallows what is written. O_NONBLOCK is for the read-only open, which on a FIFO
// waits for a writer; Linux never waits on a read-write open of one (POSIX leaves it undefined),
// and regular files ignore the flag.
OpenResult openRegular(const std::string& path, int flags, const char* what) {
  if (path.find('\0') != std::string::npos) return {File(), "path holds a NUL byte"};
  const int handle = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (handle < 0) return {File(), errorText(what)};
  File file(handle);
  struct stat info {};
  if (::fstat(handle, &info) != 0) return {File(), errorText("stat")};
  if (!S_ISREG(info.st_mode)) return {File(), "not a regular file"};
  return {std::move(file), {}};
}

}  // namespace

void File::close() {
  if (isOpen()) ::close(static_cast<int>(release()));
}

bool pathIsFile(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

OpenResult openForReading(const std::string& path) {
  return openRegular(path, O_RDONLY, "open for reading");
}

OpenResult openForUpdate(const std::string& path) {
  return openRegular(path, O_RDWR, "open for reading and writing");
}

std::uint64_t sizeHint(File& file) {
  struct stat info {};
  if (::fstat(fd(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

ReadResult readSome(File& file, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd(file), buffer, size);
    if (got >= 0) return {static_cast<std::size_t>(got), {}};
    if (errno != EINTR) return {0, errorText("read")};
  }
}

std::string writeAll(File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd(file), bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errorText("write");
    }
    if (put == 0) return "write: no progress";
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

std::string seekTo(File& file, std::uint64_t offset) {
  if (::lseek(fd(file), static_cast<off_t>(offset), SEEK_SET) < 0) return errorText("seek");
  return {};
}

std::string setLength(File& file, std::uint64_t length) {
  if (::ftruncate(fd(file), static_cast<off_t>(length)) != 0) return errorText("truncate");
  return {};
}

std::string closeFile(File& file) {
  if (!file.isOpen()) return {};
  // Linux frees the descriptor even when close fails: it must never be closed twice.
  if (::close(static_cast<int>(file.release())) != 0) return errorText("close");
  return {};
}

}  // namespace flightmode
