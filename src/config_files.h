// Where each game's config.cfg may be: one file per platform (config_files_documents.cpp for
// Windows and macOS, config_files_linux.cpp).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace flightmode {

struct GameFolder {
  std::string_view name;        // the folder the game keeps its config.cfg in
  std::string_view steamAppId;  // the game's Steam app, which names its Proton prefix
};

struct ConfigFile {
  std::string path;
  std::string shownPath;  // how the player is shown the path: $HOME as "~"
};

// For each game, in the order given, the config.cfg files to try, in order. Windows and macOS:
// the one path under the Documents folder (or its stand-in), whether it exists or not. Linux:
// every place a Linux player's game may keep it that has an entry there, each file only once
// however many routes lead to it.
std::vector<std::vector<ConfigFile>> findConfigFiles(std::span<const GameFolder> games);

}  // namespace flightmode
