// The flush that reaches past the drive's cache (macOS's F_FULLFSYNC) and its fall-back to fsync,
// run here with stand-ins for the two calls so that every answer a file system gives can be had.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "device_flush.h"

namespace flightmode {
namespace {

struct Case {
  const char* name;
  int driveError;  // 0: the drive flush works
  int fsyncError;
  bool fsyncTried;
  std::string expected;
};

std::string textOf(const char* call, int error) { return std::string(call) + ": " + std::strerror(error); }

TEST(DeviceFlush, FallsBackToFsyncOnlyWhereTheFileSystemCannotFlushTheDrive) {
  const Case cases[] = {
      {"the drive flush works", 0, EIO, false, ""},
      // SMB shares and some other file systems refuse the request; fsync is then the most there is.
      {"refused as not supported, fsync works", ENOTSUP, 0, true, ""},
      {"refused as invalid, fsync works", EINVAL, 0, true, ""},
      {"refused as not for this file, fsync works", ENOTTY, 0, true, ""},
      // On macOS EOPNOTSUPP is another number than ENOTSUP (102, not 45); FUSE may say ENOSYS.
      {"refused as an operation not supported, fsync works", EOPNOTSUPP, 0, true, ""},
      {"refused as not implemented, fsync works", ENOSYS, 0, true, ""},
      {"not implemented, and fsync fails too", ENOSYS, EIO, true, textOf("fsync", EIO)},
      {"refused, and fsync fails too", ENOTSUP, EIO, true, textOf("fsync", EIO)},
      {"refused, and fsync finds no room", EINVAL, ENOSPC, true, textOf("fsync", ENOSPC)},
      // A real failure of the drive is never hidden behind an fsync that happens to work.
      {"the drive fails", EIO, 0, false, textOf("F_FULLFSYNC", EIO)},
      {"no room left", ENOSPC, 0, false, textOf("F_FULLFSYNC", ENOSPC)},
      {"interrupted", EINTR, 0, false, textOf("F_FULLFSYNC", EINTR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> calls;
    const std::string error = flushThroughDriveCache(
        [&] {
          calls.push_back("drive");
          return c.driveError;
        },
        [&] {
          calls.push_back("fsync");
          return c.fsyncError;
        });
    EXPECT_EQ(error, c.expected);
    const std::vector<std::string> expectedCalls =
        c.fsyncTried ? std::vector<std::string>{"drive", "fsync"} : std::vector<std::string>{"drive"};
    EXPECT_EQ(calls, expectedCalls);
  }
}

}  // namespace
}  // namespace flightmode
