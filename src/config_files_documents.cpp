// Windows and macOS: each game's file sits under the one folder getDocumentsPath gives.
#include "config_files.h"
#include "documents_folder.h"
#include "path_clean.h"
#include "platform.h"

namespace flightmode {

std::vector<std::vector<ConfigFile>> findConfigFiles(std::span<const GameFolder> games) {
  const std::string documentsPath = getDocumentsPath().path;
  const std::string sep(1, kNativePathStyle == PathStyle::windows ? '\\' : '/');
  std::vector<std::vector<ConfigFile>> files;
  for (const GameFolder& game : games) {
    const std::string relative = sep + std::string(game.name) + sep + "config.cfg";
    std::string path = joinGamePath(documentsPath, relative, kNativePathStyle);
    files.push_back({{path, path}});
  }
  return files;
}

}  // namespace flightmode
