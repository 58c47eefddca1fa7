// cleanPath and joinGamePath on any bytes, in both path styles.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "path_clean.h"

namespace flightmode::fuzz {
namespace {

// Tests path cleaning by taking the result apart again and checking the pieces, in both styles for
// each input. checkCleaned wants a second cleaning to change nothing and no needless element to
// remain; checkGamePath wants a game's folder and file to stay last after the join. Parsed holds
// views into the string given to parseCleaned, so that string must outlive it.
struct Parsed {
  std::string_view volume;
  bool rooted = false;
  std::vector<std::string_view> elements;
};

// Reads back a cleaned path. Only a UNC volume puts two separators at the start of one.
Parsed parseCleaned(std::string_view path, PathStyle style) {
  const char sep = style == PathStyle::windows ? '\\' : '/';
  Parsed parsed;
  std::size_t pos = 0;
  if (style == PathStyle::windows) {
    const char c = path.empty() ? '\0' : path[0];
    if (path.size() >= 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && path[1] == ':') {
      pos = 2;
    } else if (path.starts_with("\\\\")) {
      // In "\\srv\share\x" the separator after srv is at 5 and the one after share at 11, so the
      // volume is "\\srv\share" and the rest is rooted. An empty server name would put the first
      // of them at 2.
      const std::size_t server = path.find(sep, 2);
      check(server != std::string_view::npos && server > 2, "UNC volume without a server");
      pos = path.find(sep, server + 1);
      if (pos == std::string_view::npos) pos = path.size();
      check(pos > server + 1, "UNC volume without a share");
    }
  }
  parsed.volume = path.substr(0, pos);
  // "C:\a" is rooted and "C:a" is not, which decides whether checkCleaned allows a leading "..".
  if (pos < path.size() && path[pos] == sep) {
    parsed.rooted = true;
    ++pos;
  }
  while (pos < path.size()) {
    std::size_t end = path.find(sep, pos);
    if (end == std::string_view::npos) end = path.size();
    parsed.elements.push_back(path.substr(pos, end - pos));
    pos = end + 1;
    // Without this, "a/" would parse just like "a" and the empty-element check would miss the
    // separator left at the end.
    if (pos == path.size()) parsed.elements.push_back({});  // a trailing separator
  }
  return parsed;
}

void checkCleaned(std::string_view input, PathStyle style) {
  const std::string once = cleanPath(input, style);
  check(cleanPath(once, style) == once, "cleaning twice changes the path");
  if (style == PathStyle::windows) check(once.find('/') == std::string::npos, "a '/' in a Windows path");

  Parsed parsed = parseCleaned(once, style);
  // The one "." kept: it stops a relative first name like "C:x" from reading as a drive.
  if (style == PathStyle::windows && parsed.elements.size() >= 2 && parsed.elements[0] == ".") {
    const std::string_view next = parsed.elements[1];
    check(parsed.volume.empty() && !parsed.rooted, "a \".\" after a volume or root");
    check(next.size() >= 2 && std::isalpha(static_cast<unsigned char>(next[0])) && next[1] == ':',
          "a \".\" before a name that is no drive");
    // Removed so that the loop below can refuse every other "." without an exception.
    parsed.elements.erase(parsed.elements.begin());
  }
  // "../../a" passes and "a/.." fails: parents may stand only before the first name.
  bool pastParents = false;
  for (std::string_view element : parsed.elements) {
    check(!element.empty(), "an empty element");
    check(element != ".", "a \".\" element");
    if (element == "..") {
      check(!parsed.rooted, "a \"..\" under the root");
      check(!pastParents, "a \"..\" after a name");
    } else {
      pastParents = true;
    }
  }
}

void checkGamePath(std::string_view documents, PathStyle style) {
  const bool windows = style == PathStyle::windows;
  const std::string_view games[][2] = {{"Euro Truck Simulator 2", "config.cfg"},
                                       {"American Truck Simulator", "config.cfg"}};
  for (const auto& game : games) {
    const char sep = windows ? '\\' : '/';
    const std::string relative = sep + std::string(game[0]) + sep + std::string(game[1]);
    const std::string joined = joinGamePath(documents, relative, style);
    const Parsed parsed = parseCleaned(joined, style);
    const std::size_t n = parsed.elements.size();
    // Counted from the end, as the documents path may add any number of elements before these two;
    // n >= 2 comes first so that n - 2 can't wrap.
    check(n >= 2 && parsed.elements[n - 2] == game[0] && parsed.elements[n - 1] == game[1],
          "the game's folder and file are not the last two elements");
  }
}

}  // namespace
}  // namespace flightmode::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace flightmode;
  using namespace flightmode::fuzz;
  const ExactBuffer input(std::string_view(reinterpret_cast<const char*>(data), size));
  for (PathStyle style : {PathStyle::windows, PathStyle::posix}) {
    checkCleaned(input.view(), style);
    checkGamePath(input.view(), style);
  }
  return 0;
}
