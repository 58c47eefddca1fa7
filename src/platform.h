// What differs between the platform builds beyond the files chosen per platform.
#pragma once

#include "path_clean.h"

namespace flightmode {

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::posix;
#endif

}  // namespace flightmode
