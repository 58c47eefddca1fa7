#include "config_update.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "file_io.h"

namespace flightmode {
namespace {

// Reads are this size at most, so a line past the limit is refused soon after it is read
// instead of after the whole file.
constexpr std::size_t kReadChunk = 1 << 20;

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

// Memory for `size` bytes, or nothing: the size comes from a file, so a failure must be an
// answer rather than the end of the process.
std::unique_ptr<char[]> tryAllocate(std::uint64_t size) {
  if (size == 0 || size > std::numeric_limits<std::size_t>::max()) return nullptr;
  return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<std::size_t>(size)]);
}

struct ReadBytesResult {
  std::unique_ptr<char[]> storage;
  std::size_t size = 0;
  std::string error;
};

// The whole file, with every line already checked against the length limit.
ReadBytesResult readAllBytes(const std::string& filePath) {
  ReadBytesResult result;
  OpenResult opened = openForReading(filePath);
  if (!opened.error.empty()) {
    result.error = std::move(opened.error);
    return result;
  }

  // Read to the end rather than trusting the size: the file may change under us.
  const std::uint64_t hint = sizeHint(opened.file);
  std::uint64_t capacity = std::max<std::uint64_t>(hint, 4095) + 1;
  std::unique_ptr<char[]> storage = tryAllocate(capacity);
  if (!storage) {
    result.error = "no memory for a file of " + std::to_string(hint) + " bytes";
    return result;
  }
  std::size_t size = 0;
  std::size_t lineStart = 0;
  for (;;) {
    if (size == capacity) {
      std::unique_ptr<char[]> bigger = tryAllocate(capacity * 2);
      if (!bigger) {
        result.error = "no memory for more than " + std::to_string(size) + " bytes";
        return result;
      }
      std::memcpy(bigger.get(), storage.get(), size);
      storage = std::move(bigger);
      capacity *= 2;
    }
    const std::size_t room = static_cast<std::size_t>(capacity) - size;
    ReadResult chunk = readSome(opened.file, storage.get() + size, std::min(room, kReadChunk));
    if (!chunk.error.empty()) {
      result.error = std::move(chunk.error);
      return result;
    }
    if (chunk.count == 0) break;
    size += chunk.count;
    std::string tooLong = checkLineLengths(std::string_view(storage.get(), size), lineStart);
    if (!tooLong.empty()) {
      result.error = std::move(tooLong);
      return result;
    }
  }
  result.storage = std::move(storage);
  result.size = size;
  return result;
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

// Where `needle` (two bytes or more) next starts at or after `from`. Eight places are tested
// at once on their first and last byte; only those that pass both are compared in full.
std::size_t findFrom(std::string_view bytes, std::size_t from, std::string_view needle) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::size_t last = needle.size() - 1;
    const std::uint64_t first = eachByte(static_cast<unsigned char>(needle.front()));
    const std::uint64_t lastByte = eachByte(static_cast<unsigned char>(needle.back()));
    for (; from + last + 8 <= bytes.size(); from += 8) {
      std::uint64_t hits = zeroBytes(load8(bytes.data() + from) ^ first) &
                           zeroBytes(load8(bytes.data() + from + last) ^ lastByte);
      for (; hits != 0; hits &= hits - 1) {
        const std::size_t at = from + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
        if (std::memcmp(bytes.data() + at, needle.data(), needle.size()) == 0) return at;
      }
    }
  }
  return bytes.find(needle, from);
}

// Writes through one small reused buffer, so the new content never needs a second copy of
// the file in memory: fresh pages cost more than the copying. The buffer is had before the file
// is cut, so running out of memory can never leave it half-written.
class ChunkWriter {
 public:
  static constexpr std::size_t kSize = 256 * 1024;

  ChunkWriter(File& file, char* buffer) : file_(file), buffer_(buffer) {}

  void put(std::string_view piece) {
    if (!error_.empty()) return;
    if (piece.size() >= kDirect) {
      flush();
      if (error_.empty()) error_ = writeAll(file_, piece);
      return;
    }
    if (piece.size() > kSize - used_) flush();
    std::memcpy(buffer_ + used_, piece.data(), piece.size());
    used_ += piece.size();
  }

  std::string finish() {
    flush();
    return error_;
  }

 private:
  static constexpr std::size_t kDirect = 64 * 1024;

  void flush() {
    if (used_ != 0 && error_.empty()) error_ = writeAll(file_, std::string_view(buffer_, used_));
    used_ = 0;
  }

  File& file_;
  char* buffer_;
  std::size_t used_ = 0;
  std::string error_;
};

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
  std::size_t nextDeveloper = findFrom(bytes, 0, kDeveloperSearch);
  std::size_t nextConsole = findFrom(bytes, 0, kConsoleSearch);
  std::size_t at = 0;
  for (;;) {
    const std::size_t hit = std::min(nextDeveloper, nextConsole);
    if (hit == std::string_view::npos) break;
    const std::size_t lf = bytes.rfind('\n', hit);
    const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    const std::size_t lineEnd = std::min(bytes.find('\n', hit), bytes.size());
    // A line holding both texts is a developer line. Neither text holds a LF, so a match that
    // starts in this line ends in it.
    const bool developer = nextDeveloper < lineEnd;
    copyLines(at, start);
    out.put(developer ? kDeveloperLine : kConsoleLine);
    (developer ? haveDeveloper : haveConsole) = true;
    at = lineEnd;
    if (nextDeveloper < lineEnd) nextDeveloper = findFrom(bytes, lineEnd, kDeveloperSearch);
    if (nextConsole < lineEnd) nextConsole = findFrom(bytes, lineEnd, kConsoleSearch);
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

// Puts the original bytes back into a file that was already cut.
void restore(File& file, std::optional<std::string_view> original) {
  if (original && rewindAndTruncate(file).empty()) writeAll(file, *original);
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
  ReadBytesResult read = readAllBytes(filePath);
  if (!read.error.empty()) {
    result.error = std::move(read.error);
    return result;
  }
  SplitResult split = splitLines(std::string_view(read.storage.get(), read.size));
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

std::string writeFile(const std::string& filePath, std::string_view outPut,
                      std::optional<std::string_view> original) {
  OpenResult opened = openForRewriting(filePath);
  if (!opened.error.empty()) return opened.error;
  std::string error = writeAll(opened.file, outPut);
  // The file is already cut: put the player's settings back before giving up.
  if (!error.empty()) restore(opened.file, original);
  return error;
}

// readFile, editcfg and writeFile in effect, without a list of the lines or a second copy of
// the file: on a big config the memory those take costs more than the work itself.
FlushResult flushEdit(const std::string& filePath) {
  ReadBytesResult read = readAllBytes(filePath);
  if (!read.error.empty()) return {false, std::move(read.error)};
  const std::string_view bytes(read.storage.get(), read.size);
  const std::unique_ptr<char[]> buffer = tryAllocate(ChunkWriter::kSize);
  if (!buffer) return {false, "no memory for the write buffer"};

  OpenResult opened = openForRewriting(filePath);
  if (!opened.error.empty()) return {false, std::move(opened.error)};
  ChunkWriter out(opened.file, buffer.get());
  writeEdited(bytes, out);
  std::string error = out.finish();
  if (!error.empty()) {
    restore(opened.file, bytes);
    return {false, std::move(error)};
  }
  return {true, {}};
}

}  // namespace flightmode
