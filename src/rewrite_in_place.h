// Rewriting an open file in place, so that it is never missing or empty on the way: it is
// opened once, read whole, and its new content goes over the old before it is cut and flushed.
// Until the new content is on the device, any failure puts the original bytes back the same way.
// What the bytes mean is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "file_io.h"

namespace flightmode {

// What reading and rewriting a file asks of the system, as a table: a test can then put a fault
// at any one step. systemCalls() is the real one.
struct RewriteCalls {
  std::function<OpenResult(const std::string& path)> open;
  std::function<std::unique_ptr<char[]>(std::uint64_t size)> allocate;  // nothing when out of memory
  std::function<ReadResult(File&, char*, std::size_t)> read;
  std::function<std::string(File&, std::uint64_t offset)> seek;
  std::function<std::string(File&, std::string_view bytes)> write;
  std::function<std::string(File&, std::uint64_t length)> setLength;
  std::function<std::string(File&)> flush;
  std::function<std::string(File&)> close;
};
RewriteCalls systemCalls();

// Sees all the bytes read so far after each read, which is at most 1 MiB; an error it returns
// ends the read with that error. Empty: nothing is checked.
using ReadCheck = std::function<std::string(std::string_view readSoFar)>;

struct ReadBytesResult {
  std::unique_ptr<char[]> storage;
  std::size_t size = 0;
  std::string error;  // empty on success; the bytes are then the whole file, never a part

  std::string_view bytes() const { return {storage.get(), size}; }
};

// Reads to the end, however much the file grows while it is read.
ReadBytesResult readAllBytes(File& file, const RewriteCalls& calls, const ReadCheck& check = {});

// Writes through one small reused buffer, so the new content never needs a second copy of the
// file in memory: fresh pages cost more than the copying. The first error ends the writing;
// finish() gives it.
class ChunkWriter {
 public:
  static constexpr std::size_t kSize = 256 * 1024;

  ChunkWriter(File& file, const RewriteCalls& calls, char* buffer)
      : file_(file), calls_(calls), buffer_(buffer) {}

  void put(std::string_view piece);
  std::string finish();
  std::uint64_t written() const { return written_; }

 private:
  void write(std::string_view bytes);
  void flush();

  File& file_;
  const RewriteCalls& calls_;
  char* buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  std::string error_;
};

// A file opened for the rewrite and read whole, with the memory the rewrite needs already had.
struct OpenedForRewrite {
  File file;
  ReadBytesResult content;
  std::unique_ptr<char[]> writeBuffer;
  std::string error;  // empty when the rewrite can start
};

OpenedForRewrite openAndRead(const std::string& filePath, const RewriteCalls& calls,
                             const ReadCheck& check = {});

// The file's content becomes what `produce` writes, and is on the device before this returns
// success; then the file is closed, and a failed close is an error too, though the content is
// then the new one. A failure before that puts the original bytes back; when that fails too,
// the error names both failures. `produce` may read opened.content.bytes(), which stays as it was.
std::string rewriteInPlace(OpenedForRewrite& opened, const RewriteCalls& calls,
                           const std::function<void(ChunkWriter&)>& produce);

}  // namespace flightmode
