#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file_io.h"

namespace flightmode {

std::string flushToDevice(File& file) {
  // fsync rather than fdatasync: a cut file's new length is metadata that fdatasync might leave
  // behind on some file systems.
  if (::fsync(static_cast<int>(file.get())) != 0) return std::string("fsync: ") + std::strerror(errno);
  return {};
}

}  // namespace flightmode
