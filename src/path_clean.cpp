/*
 * Takes a path apart into volume, root and elements and builds it again with one kind of
 * separator, so that later steps meet a single spelling. joinGamePath puts two parts together and
 * leaves the tidying to cleanPath, and moveUnderHome cleans both paths before it compares them.
 * extendedLengthPath relies on its caller to have cleaned the path, and showHome compares the text
 * much as it comes.
 */
#include "path_clean.h"

#include <vector>

namespace flightmode {
namespace {

bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a leading "C:" or "\\server\share" (either slash), or 0.
std::size_t windowsVolumeLength(std::string_view path) {
  if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') return 2;
  const auto sep = [](char c) { return isSeparator(c, PathStyle::windows); };
  // The shortest share is five characters, as in "\\a\b". A third separator in a row means there
  // is no server name.
  if (path.size() < 5 || !sep(path[0]) || !sep(path[1]) || sep(path[2])) return 0;
  // Index 2 is already known to belong to the server name. For "\\srv\data\x" the first loop stops
  // at 5, the second starts at 6 and stops at 10, so the volume is "\\srv\data".
  std::size_t pos = 3;
  while (pos < path.size() && !sep(path[pos])) ++pos;  // server
  if (pos + 1 >= path.size() || sep(path[pos + 1])) return 0;  // no share name
  ++pos;
  while (pos < path.size() && !sep(path[pos])) ++pos;  // share
  return pos;
}

}  // namespace

std::string cleanPath(std::string_view path, PathStyle style) {
  const char separator = style == PathStyle::windows ? '\\' : '/';
  const std::size_t volumeLength = style == PathStyle::windows ? windowsVolumeLength(path) : 0;

  std::string result(path.substr(0, volumeLength));
  // The volume skips the element loop below, so its slashes are turned here: "//srv/data" becomes
  // "\\srv\data".
  for (char& c : result) {
    if (c == '/') c = separator;
  }
  const std::string_view rest = path.substr(volumeLength);
  // Kept apart from the volume, since "C:\x" is rooted while "C:x" is relative to the drive's
  // current folder and must not gain a separator.
  const bool rooted = !rest.empty() && isSeparator(rest.front(), style);

  // These are views into `path`; the text is copied only when the result is built.
  std::vector<std::string_view> elements;
  std::size_t keptParents = 0;  // leading ".." elements of a relative path
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t end = pos;
    while (end < rest.size() && !isSeparator(rest[end], style)) ++end;
    const std::string_view element = rest.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // Only elements after the kept parents can be taken back. "../a/.." pushes "..", then "a",
      // then removes "a" and leaves ".."; in "../.." the second ".." finds nothing to remove and
      // is kept too.
      if (elements.size() > keptParents) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++keptParents;
      }
      continue;
    }
    elements.push_back(element);
  }

  if (rooted) result += separator;
  // "a\..\C:x" is the file "C:x" here; written as "C:x" it would become a drive-relative path.
  if (style == PathStyle::windows && volumeLength == 0 && !rooted && !elements.empty() &&
      windowsVolumeLength(elements.front()) == 2) {
    result += ".\\";
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i != 0) result += separator;
    result += elements[i];
  }
  // When the elements cancel out, as in "a/..", a relative path comes out as empty text, not as
  // ".".
  return result;
}

std::string joinGamePath(std::string_view documentsPath, std::string_view relativePath,
                         PathStyle style) {
  // Adding a separator to an empty folder would turn the relative path into a rooted one.
  if (documentsPath.empty()) return cleanPath(relativePath, style);
  std::string joined(documentsPath);
  joined += style == PathStyle::windows ? '\\' : '/';
  joined += relativePath;
  return cleanPath(joined, style);
}

std::string extendedLengthPath(std::string_view cleanedPath) {
  // The limit counts the terminating NUL, so 259 characters still fit the plain form and 260 do
  // not.
  constexpr std::size_t kMaxPath = 260;
  const std::string path(cleanedPath);
  if (path.size() < kMaxPath || path.find('/') != std::string::npos) return path;
  // The backslash after the colon is required: "C:x" depends on the drive's current folder, which
  // the prefixed form cannot express.
  if (path.size() >= 3 && isAsciiLetter(path[0]) && path[1] == ':' && path[2] == '\\') {
    return "\\\\?\\" + path;
  }
  if (path.rfind("\\\\", 0) == 0 && path.rfind("\\\\?\\", 0) != 0 &&
      path.rfind("\\\\.\\", 0) != 0 && windowsVolumeLength(path) > 0) {
    // substr(2) drops the two leading backslashes: "\\srv\data\f" becomes "\\?\UNC\srv\data\f".
    return "\\\\?\\UNC\\" + path.substr(2);
  }
  return path;
}

std::string showHome(std::string_view path, std::string_view home) {
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  // A home of "/" or a relative one says nothing worth shortening.
  if (home.size() < 2 || home.front() != '/') return std::string(path);
  // The character after the home has to be a slash, or "/home/deckfoo" would count as inside
  // "/home/deck". The home folder itself is returned unshortened.
  if (!path.starts_with(home) || path.size() <= home.size() || path[home.size()] != '/') return std::string(path);
  // Not "~" + std::string(...): gcc 12 at -O3 takes that for an overlapping copy (-Wrestrict).
  return std::string(1, '~').append(path.substr(home.size()));
}

std::optional<std::string> moveUnderHome(std::string_view path, std::string_view home,
                                         std::string_view newHome) {
  // Cleaned first, so "/home/deck/../x" is not taken for a place in the home folder.
  const std::string cleanedHome = cleanPath(home, PathStyle::posix);
  if (cleanedHome.size() < 2 || cleanedHome.front() != '/') return std::nullopt;
  const std::string cleaned = cleanPath(path, PathStyle::posix);
  if (!cleaned.starts_with(cleanedHome)) return std::nullopt;
  const std::string_view rest = std::string_view(cleaned).substr(cleanedHome.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;  // "/home/deckfoo" is not in "/home/deck"
  // `rest` is empty or starts with a slash, so it can be appended directly. A path equal to the
  // home gives `newHome` alone.
  return std::string(newHome).append(rest);
}

}  // namespace flightmode
