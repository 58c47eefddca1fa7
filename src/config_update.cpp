#include "config_update.h"

#include <algorithm>
#include <cstring>

#include "file_io.h"

namespace flightmode {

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

  // Read to the end rather than trusting the size: the file may change under us.
  std::size_t capacity = static_cast<std::size_t>(sizeHint(opened.file)) + 1;
  auto storage = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      const std::size_t grown = capacity * 2;
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      std::memcpy(bigger.get(), storage.get(), size);
      storage = std::move(bigger);
      capacity = grown;
    }
    ReadResult chunk = readSome(opened.file, storage.get() + size, capacity - size);
    if (!chunk.error.empty()) {
      result.error = std::move(chunk.error);
      return result;
    }
    if (chunk.count == 0) break;
    size += chunk.count;
  }

  SplitResult split = splitLines(std::string_view(storage.get(), size));
  if (!split.error.empty()) {
    result.error = std::move(split.error);
    return result;
  }
  result.content.storage = std::move(storage);
  result.content.size = size;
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

std::string writeFile(const std::string& filePath, std::string_view outPut,
                      std::optional<std::string_view> original) {
  OpenResult opened = openForRewriting(filePath);
  if (!opened.error.empty()) return opened.error;
  std::string error = writeAll(opened.file, outPut);
  if (!error.empty() && original) {
    // The file is already cut: put the player's settings back before giving up.
    if (rewindAndTruncate(opened.file).empty()) writeAll(opened.file, *original);
  }
  return error;
}

FlushResult flushEdit(const std::string& filePath) {
  ReadFileResult content = readFile(filePath);
  if (!content.error.empty()) return {false, std::move(content.error)};
  const std::string output = editcfg(content.content.lines);
  std::string error = writeFile(filePath, output, content.content.bytes());
  if (!error.empty()) return {false, std::move(error)};
  return {true, {}};
}

}  // namespace flightmode
