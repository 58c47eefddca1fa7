// Finding the current user's Documents folder.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flightmode {

struct DocumentsPathResult {
  std::string path;   // empty on failure
  std::string error;  // empty on success; never shown to the player
};

// Windows: asks the registry tool for the "Personal" shell folder. Elsewhere: the folder where
// the native builds of the games keep their per-user files.
DocumentsPathResult getDocumentsPath();

inline constexpr std::string_view kRegistryProgram = "reg";
inline constexpr std::string_view kShellFoldersKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
inline constexpr std::string_view kExpandMarker = "REG_EXPAND_SZ";
inline constexpr std::string_view kProfileReference = "%USERPROFILE%";

// Picks the value's data out of the registry tool's output: the text after the first marker, up
// to a second one, with %USERPROFILE% expanded and Unicode white space trimmed. No marker is
// a failure. An unset USERPROFILE (nullopt) expands to nothing.
DocumentsPathResult parseRegOutput(std::string_view cmdOutput,
                                   std::optional<std::string_view> userProfile);

// The files to try, in order, for a program looked up through PATH and PATHEXT (';'-separated).
// Relative PATH entries are skipped so the current directory is never searched.
std::vector<std::string> programCandidates(std::string_view program, std::string_view pathVar,
                                           std::optional<std::string_view> pathExtVar);

// One read of a child's output.
struct OutputRead {
  std::size_t count = 0;  // bytes placed in the buffer
  bool ended = false;     // the writer closed its end: nothing more will come
  std::string error;      // the read failed
};

struct CapturedOutput {
  std::string output;
  std::string error;  // empty when the output was taken in to its end
};

// Takes in a child's output to its end. A read of no bytes is not the end: on a pipe it is the
// writer's empty write.
CapturedOutput collectOutput(const std::function<OutputRead(char* buffer, std::size_t size)>& read);

// The folder the native Linux and macOS games use: $XDG_DATA_HOME if absolute, else under $HOME.
DocumentsPathResult unixGameDataFolder(std::optional<std::string_view> xdgDataHome,
                                       std::optional<std::string_view> home, bool macOS);

}  // namespace flightmode
