// Switching flight mode on in one game's config.cfg.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite_in_place.h"

namespace flightmode {

// A line of 65,536 bytes or more, CR included, is refused.
inline constexpr std::size_t kMaxLineLength = 65535;

inline constexpr std::string_view kDeveloperSearch = "uset g_developer";
inline constexpr std::string_view kConsoleSearch = "uset g_console";
inline constexpr std::string_view kDeveloperLine = "uset g_developer \"1\"";
inline constexpr std::string_view kConsoleLine = "uset g_console \"1\"";

// The file's bytes and its lines as views into them, so that large files are not copied line
// by line. The bytes live on the heap: moving a LineList keeps every view valid.
struct LineList {
  std::unique_ptr<char[]> storage;
  std::size_t size = 0;
  std::vector<std::string_view> lines;

  std::string_view bytes() const { return {storage.get(), size}; }
};

struct SplitResult {
  std::vector<std::string_view> lines;
  std::string error;  // empty on success
};

// Lines end at LF, a CR right before it going with it; a final CR without LF is dropped too.
// No empty line follows a final LF. Views point into `bytes`.
SplitResult splitLines(std::string_view bytes);

// Joins with a single LF between lines and none after the last.
std::string joinLines(const std::vector<std::string_view>& lines);

struct ReadFileResult {
  LineList content;
  std::string error;  // empty on success; the lines are then never partial
};

struct FlushResult {
  bool ok = false;
  std::string error;
};

bool isFile(const std::string& path);
ReadFileResult readFile(const std::string& filePath);

// Rewrites every line that mentions either variable, appends the ones that are missing and
// returns the new content. Replaced lines become views of the constants above.
std::string editcfg(std::vector<std::string_view>& array);

// Replaces the content of an existing file and returns once it is on the device; whatever
// fails on the way, the bytes it held go back (see rewrite_in_place.h).
std::string writeFile(const std::string& filePath, std::string_view outPut,
                      const RewriteCalls& calls = systemCalls());

// readFile, editcfg and writeFile on one open file: success means the edit is on the device.
FlushResult flushEdit(const std::string& filePath, const RewriteCalls& calls = systemCalls());

}  // namespace flightmode
