// The platform-neutral half of the lookup; the process and environment live in
// documents_folder_win32.cpp and documents_folder_posix.cpp.
#include "documents_folder.h"

#include "text.h"

namespace flightmode {
namespace {

std::vector<std::string_view> splitList(std::string_view list) {
  std::vector<std::string_view> items;
  std::size_t pos = 0;
  // Without a further ';' end is the size and pos becomes size + 1, which ends the loop. Empty
  // items are dropped: "a;;b" gives a and b.
  while (pos <= list.size()) {
    std::size_t end = list.find(';', pos);
    if (end == std::string_view::npos) end = list.size();
    if (end > pos) items.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return items;
}

// Accepts "C:\x" and "\\server\x" with either slash. "C:x" and "\x" are refused because they still
// depend on the current directory or drive.
bool isAbsoluteWindowsPath(std::string_view path) {
  const auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && path[1] == ':' && sep(path[2])) {
    const char drive = path[0];
    return (drive >= 'a' && drive <= 'z') || (drive >= 'A' && drive <= 'Z');
  }
  return path.size() >= 2 && sep(path[0]) && sep(path[1]);
}

// Changes A to Z only, so the bytes of multi-byte UTF-8 characters stay as they are and the locale
// plays no part.
std::string toLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

DocumentsPathResult parseRegOutput(std::string_view cmdOutput,
                                   std::optional<std::string_view> userProfile) {
  const std::size_t first = cmdOutput.find(kExpandMarker);
  if (first == std::string_view::npos) return {{}, "registry output holds no REG_EXPAND_SZ value"};
  std::string_view piece = cmdOutput.substr(first + kExpandMarker.size());
  const std::size_t second = piece.find(kExpandMarker);
  // The cut comes before the expansion, so marker text inside the profile path cannot shorten the
  // result.
  if (second != std::string_view::npos) piece = piece.substr(0, second);
  // With the profile C:\Users\x, "    %USERPROFILE%\Documents\r\n" becomes C:\Users\x\Documents
  // once trimmed.
  const std::string expanded = replaceAll(piece, kProfileReference, userProfile.value_or(""));
  return {std::string(trimUnicodeSpace(expanded)), {}};
}

std::vector<std::string> programCandidates(std::string_view program, std::string_view pathVar,
                                           std::optional<std::string_view> pathExtVar) {
  std::vector<std::string> extensions;
  if (pathExtVar && !pathExtVar->empty()) {
    for (std::string_view ext : splitList(*pathExtVar)) extensions.push_back(toLowerAscii(ext));
  } else {
    extensions = {".com", ".exe", ".bat", ".cmd"};
  }

  std::vector<std::string> candidates;
  for (std::string_view dir : splitList(pathVar)) {
    // Windows accepts quoted PATH entries, which may hold ';'-free spaces.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (!isAbsoluteWindowsPath(dir)) continue;
    std::string base(dir);
    // The check above lets through only entries of two characters or more, so back() has one to
    // look at.
    if (base.back() != '\\' && base.back() != '/') base += '\\';
    base += program;
    // Folders outrank extensions: for C:\a;C:\b with .com and .exe, both names in C:\a come before
    // either in C:\b.
    for (const std::string& ext : extensions) candidates.push_back(base + ext);
  }
  return candidates;
}

CapturedOutput collectOutput(const std::function<OutputRead(char* buffer, std::size_t size)>& read) {
  CapturedOutput captured;
  char buffer[4096];
  for (;;) {
    OutputRead chunk = read(buffer, sizeof(buffer));
    // On an error the output gathered so far is returned along with it, so callers must look at
    // error first.
    if (!chunk.error.empty()) {
      captured.error = std::move(chunk.error);
      return captured;
    }
    if (chunk.ended) return captured;
    captured.output.append(buffer, chunk.count);
  }
}

DocumentsPathResult unixGameDataFolder(std::optional<std::string_view> xdgDataHome,
                                       std::optional<std::string_view> home, bool macOS) {
  // A relative or empty value counts as unset and falls through to HOME. An absolute one is
  // already the data folder, so no suffix is added.
  if (!macOS && xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/') {
    return {std::string(*xdgDataHome), {}};
  }
  if (!home || home->empty() || home->front() != '/') return {{}, "HOME is not an absolute path"};
  std::string folder(*home);
  folder += macOS ? "/Library/Application Support" : "/.local/share";
  return {folder, {}};
}

}  // namespace flightmode
