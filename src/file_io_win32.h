// What the Windows file layer hands the system for a path, apart so that tests can see it:
// Wine, unlike Windows, opens paths past MAX_PATH in any form.
#pragma once

#include <optional>
#include <string>

namespace flightmode {

// The UTF-16 path for the file functions: the "\\?\" form once the path is too long for the
// plain one. Nothing for a path that holds a NUL.
std::optional<std::wstring> systemPath(const std::string& path);

}  // namespace flightmode
