// Lexical path joining and cleaning. Pure text work: nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flightmode {

// Windows: '\' and '/' both separate, volumes are "C:" or "\\server\share", output uses '\'.
// POSIX: only '/' separates and there are no volumes.
enum class PathStyle { windows, posix };

// Drops empty and "." elements and resolves ".." against the element before it. A ".." that
// has nothing to remove is dropped at the root and kept in a relative path. On Windows a relative
// path whose first name looks like a drive ("C:x") keeps a ".\" before it.
std::string cleanPath(std::string_view path, PathStyle style);

// The game file under the Documents folder; an empty folder leaves the relative path alone.
std::string joinGamePath(std::string_view documentsPath, std::string_view relativePath,
                         PathStyle style);

// A cleaned absolute Windows path of MAX_PATH (260) characters or more in the "\\?\" form that
// the file functions accept at any length; other paths unchanged. Only for cleaned paths: the
// prefix turns off the system's own normalisation.
std::string extendedLengthPath(std::string_view cleanedPath);

// A POSIX `path` inside the folder `home` written with "~" for it, as a shell would show it;
// any other path unchanged.
std::string showHome(std::string_view path, std::string_view home);

// A POSIX `path` that is the folder `home` or inside it, both taken cleaned, as the same place
// under `newHome`; nullopt for any other path, or when `home` is "/" or relative.
std::optional<std::string> moveUnderHome(std::string_view path, std::string_view home,
                                         std::string_view newHome);

}  // namespace flightmode
