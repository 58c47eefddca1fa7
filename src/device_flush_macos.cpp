#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "device_flush.h"
#include "file_io.h"

namespace flightmode {

std::string flushToDevice(File& file) {
  // On macOS fsync hands the bytes to the drive, which may keep them in its cache for a long
  // while; only F_FULLFSYNC asks it to write them to permanent storage.
  const int fd = static_cast<int>(file.get());
  const auto errorOf = [](int result) { return result == 0 ? 0 : errno; };
  return flushThroughDriveCache([&] { return errorOf(::fcntl(fd, F_FULLFSYNC)); },
                                [&] { return errorOf(::fsync(fd)); });
}

}  // namespace flightmode
