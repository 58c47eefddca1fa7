#include "device_flush.h"

#include <cerrno>
#include <cstring>

namespace flightmode {

std::string flushThroughDriveCache(const FlushCall& drive, const FlushCall& fsync) {
  const int driveError = drive();
  if (driveError == 0) return {};
  // Some file systems (SMB shares, FUSE ones) answer that they cannot do it at all, in any of
  // these words; fsync is then the most they offer. Any other error is the drive's own and must
  // not be covered up. EOPNOTSUPP is ENOTSUP on Linux, another number on macOS.
  const bool refused = driveError == ENOTSUP || driveError == EOPNOTSUPP || driveError == ENOSYS ||
                       driveError == EINVAL || driveError == ENOTTY;
  if (!refused) {
    return std::string("F_FULLFSYNC: ") + std::strerror(driveError);
  }
  const int fsyncError = fsync();
  if (fsyncError == 0) return {};
  return std::string("fsync: ") + std::strerror(fsyncError);
}

}  // namespace flightmode
