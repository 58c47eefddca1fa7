// Linux: the native game, the native game under Snap and Flatpak Steam, and the Windows game
// under Proton in every Steam library of every Steam installation (docs/linux.md).
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

#include "config_files.h"
#include "documents_folder.h"
#include "file_io.h"
#include "path_clean.h"
#include "steam_libraries.h"

namespace flightmode {
namespace {

constexpr std::string_view kFlatpakSteam = "/.var/app/com.valvesoftware.Steam";
constexpr std::string_view kFlatpakSteamInstallation = "/.var/app/com.valvesoftware.Steam/.local/share/Steam";
// The Steam snap runs with HOME here.
constexpr std::string_view kSnapSteam = "/snap/steam/common";

// Steam's own folder, and the links to it that Steam and Debian's installer keep in ~/.steam;
// the same in the Steam snap's home, then Flatpak Steam's folder.
constexpr std::string_view kSteamInstallations[] = {
    "/.local/share/Steam",
    "/.steam/steam",
    "/.steam/root",
    "/.steam/debian-installation",
    "/snap/steam/common/.local/share/Steam",
    "/snap/steam/common/.steam/steam",
    "/snap/steam/common/.steam/root",
    kFlatpakSteamInstallation,
};

// Proton's Windows user; older prefixes call the Documents folder "My Documents".
constexpr std::string_view kProtonDocuments[] = {
    "/pfx/drive_c/users/steamuser/Documents",
    "/pfx/drive_c/users/steamuser/My Documents",
};

using FileId = std::pair<dev_t, ino_t>;

std::optional<FileId> fileId(const std::string& path) {
  struct stat info {};
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

// Every Steam library on the machine, each folder once: the installations and what they list.
std::vector<std::string> steamLibraries(const std::string& home) {
  std::vector<std::string> libraries;
  std::set<FileId> seenLibraries;
  std::set<FileId> seenInstallations;
  // Each folder is identified at the path it is searched at, which joinGamePath cleans as text:
  // the kernel would take "lnk/.." to the folder above lnk's target, not to the one lnk is in.
  const auto add = [&](const std::string& listed) {
    std::string folder = cleanPath(listed, PathStyle::posix);
    const std::optional<FileId> id = fileId(folder);
    if (id && seenLibraries.insert(*id).second) libraries.push_back(std::move(folder));
  };
  // Flatpak's by what the folder is, not the name that reached it: ~/.local/share/Steam or
  // ~/.steam/steam may be a link to it, and is read first.
  const std::optional<FileId> flatpakId =
      fileId(cleanPath(home + std::string(kFlatpakSteamInstallation), PathStyle::posix));
  for (std::string_view installation : kSteamInstallations) {
    const std::string folder = cleanPath(home + std::string(installation), PathStyle::posix);
    // A link to an installation already read lists the same libraries.
    const std::optional<FileId> id = fileId(folder);
    if (!id || !seenInstallations.insert(*id).second) continue;
    add(folder);
    const LibraryListText list = readLibraryFolders(folder + "/steamapps/libraryfolders.vdf");
    if (!list.error.empty()) continue;
    // Flatpak Steam lists a library in the home folder by the sandbox's path, and the sandbox's
    // home is the app's folder; the listed path stays, for a player who let it see the real home.
    const bool flatpak = id == flatpakId;
    for (const std::string& library : parseLibraryFolders(list.text).paths) {
      add(library);
      if (!flatpak) continue;
      const std::optional<std::string> outside = moveUnderHome(library, home, home + std::string(kFlatpakSteam));
      if (outside) add(*outside);
    }
  }
  return libraries;
}

}  // namespace

std::vector<std::vector<ConfigFile>> findConfigFiles(std::span<const GameFolder> games) {
  const std::string native = getDocumentsPath().path;
  const char* homeVariable = std::getenv("HOME");
  const std::string home = homeVariable ? homeVariable : "";
  const bool homeUsable = home.starts_with('/');
  const std::vector<std::string> libraries = homeUsable ? steamLibraries(home) : std::vector<std::string>{};

  std::vector<std::vector<ConfigFile>> files;
  for (const GameFolder& game : games) {
    // Not "/" + std::string(...): gcc 12 at -O3 takes that for an overlapping copy (-Wrestrict).
    const std::string relative = std::string(1, '/').append(game.name).append("/config.cfg");
    std::vector<std::string> folders = {native};
    if (homeUsable) {
      // Also when XDG_DATA_HOME points elsewhere: nothing says the games follow it.
      folders.push_back(home + "/.local/share");
      folders.push_back(home + std::string(kSnapSteam) + "/.local/share");
      folders.push_back(home + std::string(kFlatpakSteam) + "/.local/share");
      folders.push_back(home + std::string(kFlatpakSteam) + "/data");
    }
    for (const std::string& library : libraries) {
      const std::string prefix = library + "/steamapps/compatdata/" + std::string(game.steamAppId);
      for (std::string_view documents : kProtonDocuments) folders.push_back(prefix + std::string(documents));
    }

    std::vector<ConfigFile>& found = files.emplace_back();
    std::set<FileId> seen;
    for (const std::string& folder : folders) {
      std::string path = joinGamePath(folder, relative, PathStyle::posix);
      const std::optional<FileId> id = fileId(path);
      if (!id || !seen.insert(*id).second) continue;
      std::string shown = homeUsable ? showHome(path, home) : path;
      found.push_back({std::move(path), std::move(shown)});
    }
  }
  return files;
}

}  // namespace flightmode
