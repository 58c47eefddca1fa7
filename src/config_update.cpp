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

// The whole of an open file; with `checkLines`, every line already checked against the limit.
ReadBytesResult readAllBytes(File& file, const RewriteCalls& calls, bool checkLines) {
  ReadBytesResult result;
  // Read to the end rather than trusting the size: the file may change under us.
  const std::uint64_t hint = sizeHint(file);
  std::uint64_t capacity = std::max<std::uint64_t>(hint, 4095) + 1;
  std::unique_ptr<char[]> storage = calls.allocate(capacity);
  if (!storage) {
    result.error = "no memory for a file of " + std::to_string(hint) + " bytes";
    return result;
  }
  std::size_t size = 0;
  std::size_t lineStart = 0;
  for (;;) {
    if (size == capacity) {
      std::unique_ptr<char[]> bigger = calls.allocate(capacity * 2);
      if (!bigger) {
        result.error = "no memory for more than " + std::to_string(size) + " bytes";
        return result;
      }
      std::memcpy(bigger.get(), storage.get(), size);
      storage = std::move(bigger);
      capacity *= 2;
    }
    const std::size_t room = static_cast<std::size_t>(capacity) - size;
    ReadResult chunk = calls.read(file, storage.get() + size, std::min(room, kReadChunk));
    if (!chunk.error.empty()) {
      result.error = std::move(chunk.error);
      return result;
    }
    if (chunk.count == 0) break;
    size += chunk.count;
    if (!checkLines) continue;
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

// Writes through one small reused buffer, so the new content never needs a second copy of
// the file in memory: fresh pages cost more than the copying.
class ChunkWriter {
 public:
  static constexpr std::size_t kSize = 256 * 1024;

  ChunkWriter(File& file, const RewriteCalls& calls, char* buffer)
      : file_(file), calls_(calls), buffer_(buffer) {}

  void put(std::string_view piece) {
    if (!error_.empty()) return;
    if (piece.size() >= kDirect) {
      flush();
      write(piece);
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

  std::uint64_t written() const { return written_; }

 private:
  static constexpr std::size_t kDirect = 64 * 1024;

  void write(std::string_view bytes) {
    if (!error_.empty()) return;
    error_ = calls_.write(file_, bytes);
    if (error_.empty()) written_ += bytes.size();
  }

  void flush() {
    if (used_ != 0) write(std::string_view(buffer_, used_));
    used_ = 0;
  }

  File& file_;
  const RewriteCalls& calls_;
  char* buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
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

// The file's content becomes what `produce` writes, and is on the device before this returns.
// The new bytes go over the old ones and the file is cut to their length only after them: a
// machine that stops half-way leaves the new content's start and the old content's rest, never
// the empty file that cutting first leaves until the data reaches the disk. Any failure before
// the content is on the device puts `original` back the same way. Everything it needs must be
// had already: running out of memory now could leave the file half-written.
std::string replaceContent(File& file, std::string_view original, const RewriteCalls& calls,
                           char* buffer, const std::function<void(ChunkWriter&)>& produce) {
  auto putInPlace = [&](const std::function<void(ChunkWriter&)>& write) {
    std::string error = calls.seek(file, 0);
    if (!error.empty()) return error;
    ChunkWriter out(file, calls, buffer);
    write(out);
    error = out.finish();
    if (error.empty()) error = calls.setLength(file, out.written());
    if (error.empty()) error = calls.flush(file);
    return error;
  };
  std::string error = putInPlace(produce);
  if (!error.empty()) {
    // Best effort: the update has failed whatever comes of this.
    putInPlace([&](ChunkWriter& out) { out.put(original); });
    return error;
  }
  // A close can still report a write the device refused late; the content is then the new one,
  // but the update cannot be called a success.
  return calls.close(file);
}

struct OpenedForUpdate {
  File file;
  ReadBytesResult content;
  std::unique_ptr<char[]> writeBuffer;
  std::string error;
};

// Opens the file once for the whole update and reads it all, with the write buffer had too.
OpenedForUpdate openAndRead(const std::string& filePath, const RewriteCalls& calls, bool checkLines) {
  OpenedForUpdate result;
  OpenResult opened = calls.open(filePath);
  if (!opened.error.empty()) {
    result.error = std::move(opened.error);
    return result;
  }
  result.file = std::move(opened.file);
  result.content = readAllBytes(result.file, calls, checkLines);
  if (!result.content.error.empty()) {
    result.error = std::move(result.content.error);
    return result;
  }
  result.writeBuffer = calls.allocate(ChunkWriter::kSize);
  if (!result.writeBuffer) result.error = "no memory for the write buffer";
  return result;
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

RewriteCalls systemCalls() {
  return {openForUpdate, tryAllocate, readSome, seekTo, writeAll, setLength, flushToDevice, closeFile};
}

bool isFile(const std::string& path) { return pathIsFile(path); }

ReadFileResult readFile(const std::string& filePath) {
  ReadFileResult result;
  OpenResult opened = openForReading(filePath);
  if (!opened.error.empty()) {
    result.error = std::move(opened.error);
    return result;
  }
  ReadBytesResult read = readAllBytes(opened.file, systemCalls(), true);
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

std::string writeFile(const std::string& filePath, std::string_view outPut, const RewriteCalls& calls) {
  // What the file holds now is read only so that it can go back if the write fails.
  OpenedForUpdate opened = openAndRead(filePath, calls, false);
  if (!opened.error.empty()) return opened.error;
  const std::string_view original(opened.content.storage.get(), opened.content.size);
  return replaceContent(opened.file, original, calls, opened.writeBuffer.get(),
                        [&](ChunkWriter& out) { out.put(outPut); });
}

// readFile, editcfg and writeFile in effect, without a list of the lines or a second copy of
// the file: on a big config the memory those take costs more than the work itself.
FlushResult flushEdit(const std::string& filePath, const RewriteCalls& calls) {
  OpenedForUpdate opened = openAndRead(filePath, calls, true);
  if (!opened.error.empty()) return {false, std::move(opened.error)};
  const std::string_view bytes(opened.content.storage.get(), opened.content.size);
  std::string error = replaceContent(opened.file, bytes, calls, opened.writeBuffer.get(),
                                     [&](ChunkWriter& out) { writeEdited(bytes, out); });
  if (!error.empty()) return {false, std::move(error)};
  return {true, {}};
}

}  // namespace flightmode
