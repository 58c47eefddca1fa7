#include "config_update.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "file_io.h"

namespace flightmode {
namespace {

// Takes the line-length check from `start`, a line's first byte, as far as `bytes` goes: a line
// still open at the end is refused as soon as it is too long, whatever follows it.
std::string checkLineLengths(std::string_view bytes, std::size_t& start) {
  while (bytes.size() - start > kMaxLineLength) {
    const std::size_t lf = bytes.rfind('\n', start + kMaxLineLength);
    if (lf == std::string_view::npos || lf < start) {
      const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
      return "a line of " + std::to_string(end - start) + " bytes is too long";
    }
    start = lf + 1;
  }
  return {};
}

// The line-length check as the read goes, so that a line past the limit is refused soon after
// it is read instead of after the whole file.
ReadCheck lineLengthCheck() {
  return [start = std::size_t{0}](std::string_view readSoFar) mutable {
    return checkLineLengths(readSoFar, start);
  };
}

std::uint64_t eachByte(unsigned char c) { return 0x0101010101010101u * c; }

// The top bit of every byte of `x` that is zero, and nothing else.
std::uint64_t zeroBytes(std::uint64_t x) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu;
  return ~(((x & low7) + low7) | x | low7);
}

std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

struct SettingMatch {
  std::size_t at = std::string_view::npos;  // where the text starts; npos: neither is there
  bool developer = false;
};

// Where the next of the two search texts starts at or after `from`, and which it is. Both start
// with 'u', so one pass finds both: eight places are tested at once on that byte and on each
// text's last one, and only those that pass are compared in full.
SettingMatch findSetting(std::string_view bytes, std::size_t from) {
  static_assert(kDeveloperSearch.front() == kConsoleSearch.front());
  constexpr std::size_t kDeveloperLast = kDeveloperSearch.size() - 1;
  constexpr std::size_t kConsoleLast = kConsoleSearch.size() - 1;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t first = eachByte(static_cast<unsigned char>(kDeveloperSearch.front()));
    const std::uint64_t developerLast = eachByte(static_cast<unsigned char>(kDeveloperSearch.back()));
    const std::uint64_t consoleLast = eachByte(static_cast<unsigned char>(kConsoleSearch.back()));
    const char* data = bytes.data();
    for (; from + std::max(kDeveloperLast, kConsoleLast) + 8 <= bytes.size(); from += 8) {
      const std::uint64_t starts = zeroBytes(load8(data + from) ^ first);
      if (starts == 0) continue;
      std::uint64_t hits = starts & (zeroBytes(load8(data + from + kDeveloperLast) ^ developerLast) |
                                     zeroBytes(load8(data + from + kConsoleLast) ^ consoleLast));
      for (; hits != 0; hits &= hits - 1) {
        const std::size_t at = from + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
        if (bytes.substr(at).starts_with(kDeveloperSearch)) return {at, true};
        if (bytes.substr(at).starts_with(kConsoleSearch)) return {at, false};
      }
    }
  }
  const std::size_t developer = bytes.find(kDeveloperSearch, from);
  const std::size_t console = bytes.find(kConsoleSearch, from);
  return developer <= console ? SettingMatch{developer, true} : SettingMatch{console, false};
}

// Gives the same bytes as joinLines(editcfg(splitLines(bytes))), written straight to `out`. The
// setting lines are found as the writing goes, so nothing grows with the number of them.
void writeEdited(std::string_view bytes, ChunkWriter& out) {
  // No empty line follows a final LF, and nothing is joined after the last line.
  const std::size_t end = !bytes.empty() && bytes.back() == '\n' ? bytes.size() - 1 : bytes.size();
  // Copies a stretch of whole lines, less each CR that ends a line.
  auto copyLines = [&](std::size_t from, std::size_t to) {
    while (from < to) {
      const void* hit = std::memchr(bytes.data() + from, '\r', to - from);
      if (!hit) {
        out.put(bytes.substr(from, to - from));
        return;
      }
      const std::size_t cr = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data());
      const bool endsLine = cr + 1 == bytes.size() || bytes[cr + 1] == '\n';
      out.put(bytes.substr(from, cr - from + (endsLine ? 0 : 1)));
      from = cr + 1;
    }
  };

  bool haveDeveloper = false;
  bool haveConsole = false;
  std::size_t at = 0;
  for (SettingMatch next = findSetting(bytes, 0); next.at != std::string_view::npos;) {
    const std::size_t lf = bytes.rfind('\n', next.at);
    const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    const std::size_t lineEnd = std::min(bytes.find('\n', next.at), bytes.size());
    // A line holding both texts is a developer line, whichever comes first. Neither text holds
    // a LF, so a match that starts in this line ends in it.
    const bool developer =
        next.developer || bytes.substr(next.at, lineEnd - next.at).find(kDeveloperSearch) != std::string_view::npos;
    copyLines(at, start);
    out.put(developer ? kDeveloperLine : kConsoleLine);
    (developer ? haveDeveloper : haveConsole) = true;
    at = lineEnd;
    next = findSetting(bytes, lineEnd);
  }
  copyLines(at, end);

  bool firstLine = bytes.empty();
  auto append = [&](std::string_view line) {
    if (!firstLine) out.put("\n");
    out.put(line);
    firstLine = false;
  };
  if (!haveDeveloper) append(kDeveloperLine);
  if (!haveConsole) append(kConsoleLine);
}

}  // namespace

SplitResult splitLines(std::string_view bytes) {
  SplitResult result;
  // One exact allocation: on big files a growing vector costs more than this count.
  result.lines.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const void* hit = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
    const std::size_t end =
        hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - bytes.data()) : bytes.size();
    std::string_view line = bytes.substr(pos, end - pos);
    if (line.size() > kMaxLineLength) {
      return {{}, "a line of " + std::to_string(line.size()) + " bytes is too long"};
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    result.lines.push_back(line);
    pos = end + 1;
  }
  return result;
}

std::string joinLines(const std::vector<std::string_view>& lines) {
  std::size_t total = lines.empty() ? 0 : lines.size() - 1;
  for (std::string_view line : lines) total += line.size();
  std::string text;
  text.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) text += '\n';
    text.append(lines[i]);
  }
  return text;
}

bool isFile(const std::string& path) { return pathIsFile(path); }

ReadFileResult readFile(const std::string& filePath) {
  ReadFileResult result;
  OpenResult opened = openForReading(filePath);
  if (!opened.error.empty()) {
    result.error = std::move(opened.error);
    return result;
  }
  ReadBytesResult read = readAllBytes(opened.file, systemCalls(), lineLengthCheck());
  if (!read.error.empty()) {
    result.error = std::move(read.error);
    return result;
  }
  SplitResult split = splitLines(read.bytes());
  if (!split.error.empty()) {
    result.error = std::move(split.error);
    return result;
  }
  result.content.storage = std::move(read.storage);
  result.content.size = read.size;
  result.content.lines = std::move(split.lines);
  return result;
}

std::string editcfg(std::vector<std::string_view>& array) {
  bool enableDeveloper = false;
  bool enableConsole = false;
  for (std::string_view& line : array) {
    if (line.find(kDeveloperSearch) != std::string_view::npos) {
      line = kDeveloperLine;
      enableDeveloper = true;
    } else if (line.find(kConsoleSearch) != std::string_view::npos) {
      line = kConsoleLine;
      enableConsole = true;
    }
  }
  if (!enableDeveloper) array.push_back(kDeveloperLine);
  if (!enableConsole) array.push_back(kConsoleLine);
  return joinLines(array);
}

std::string writeFile(const std::string& filePath, std::string_view outPut, const RewriteCalls& calls) {
  // What the file holds now is read only so that it can go back if the write fails.
  OpenedForRewrite opened = openAndRead(filePath, calls);
  if (!opened.error.empty()) return opened.error;
  return rewriteInPlace(opened, calls, [&](ChunkWriter& out) { out.put(outPut); });
}

// readFile, editcfg and writeFile in effect, without a list of the lines or a second copy of
// the file: on a big config the memory those take costs more than the work itself.
FlushResult flushEdit(const std::string& filePath, const RewriteCalls& calls) {
  OpenedForRewrite opened = openAndRead(filePath, calls, lineLengthCheck());
  if (!opened.error.empty()) return {false, std::move(opened.error)};
  const std::string_view bytes = opened.content.bytes();
  std::string error = rewriteInPlace(opened, calls, [&](ChunkWriter& out) { writeEdited(bytes, out); });
  if (!error.empty()) return {false, std::move(error)};
  return {true, {}};
}

}  // namespace flightmode
