// Getting a file's bytes onto the drive itself on POSIX systems. flushToDevice (file_io.h) comes
// from device_flush_fsync.cpp, or from device_flush_macos.cpp where fsync alone is not enough.
#pragma once

#include <functional>
#include <string>

namespace flightmode {

// One way to flush a file: 0 when it worked, else the errno value it failed with.
using FlushCall = std::function<int()>;

// Tries `drive` (a flush through the drive's own cache), and `fsync` only when the file system
// refuses that kind of request. The result is the error of the last call tried, empty when it
// worked.
std::string flushThroughDriveCache(const FlushCall& drive, const FlushCall& fsync);

}  // namespace flightmode
