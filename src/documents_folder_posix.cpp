/*
 * Reads the variables and leaves the choice of folder to unixGameDataFolder, with the platform
 * fixed at compile time.
 */
#include <cstdlib>

#include "documents_folder.h"

namespace flightmode {
namespace {

std::optional<std::string_view> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  // The view points into the environment itself, so use it before that variable changes.
  return std::string_view(value);
}

}  // namespace

DocumentsPathResult getDocumentsPath() {
#ifdef __APPLE__
  constexpr bool macOS = true;
#else
  constexpr bool macOS = false;
#endif
  return unixGameDataFolder(environmentValue("XDG_DATA_HOME"), environmentValue("HOME"), macOS);
}

}  // namespace flightmode
