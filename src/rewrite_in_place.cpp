#include "rewrite_in_place.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace flightmode {
namespace {

// Reads are this size at most, so a check can refuse a file soon after the bytes that fail it
// are read instead of after the whole file.
constexpr std::size_t kReadChunk = 1 << 20;

// Memory for `size` bytes, or nothing: the size comes from a file, so a failure must be an
// answer rather than the end of the process.
std::unique_ptr<char[]> tryAllocate(std::uint64_t size) {
  if (size == 0 || size > std::numeric_limits<std::size_t>::max()) return nullptr;
  return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<std::size_t>(size)]);
}

}  // namespace

RewriteCalls systemCalls() {
  return {openForUpdate, tryAllocate, readSome, seekTo, writeAll, setLength, flushToDevice, closeFile};
}

ReadBytesResult readAllBytes(File& file, const RewriteCalls& calls, const ReadCheck& check) {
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
    if (!check) continue;
    std::string refused = check(std::string_view(storage.get(), size));
    if (!refused.empty()) {
      result.error = std::move(refused);
      return result;
    }
  }
  result.storage = std::move(storage);
  result.size = size;
  return result;
}

void ChunkWriter::put(std::string_view piece) {
  constexpr std::size_t kDirect = 64 * 1024;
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

std::string ChunkWriter::finish() {
  flush();
  return error_;
}

void ChunkWriter::write(std::string_view bytes) {
  if (!error_.empty()) return;
  error_ = calls_.write(file_, bytes);
  if (error_.empty()) written_ += bytes.size();
}

void ChunkWriter::flush() {
  if (used_ != 0) write(std::string_view(buffer_, used_));
  used_ = 0;
}

OpenedForRewrite openAndRead(const std::string& filePath, const RewriteCalls& calls, const ReadCheck& check) {
  OpenedForRewrite result;
  OpenResult opened = calls.open(filePath);
  if (!opened.error.empty()) {
    result.error = std::move(opened.error);
    return result;
  }
  result.file = std::move(opened.file);
  result.content = readAllBytes(result.file, calls, check);
  if (!result.content.error.empty()) {
    result.error = std::move(result.content.error);
    return result;
  }
  // Had now: running out of memory once writing has begun could leave the file half-written.
  result.writeBuffer = calls.allocate(ChunkWriter::kSize);
  if (!result.writeBuffer) result.error = "no memory for the write buffer";
  return result;
}

// The new bytes go over the old ones and the file is cut to their length only after them: a
// machine that stops half-way leaves the new content's start and the old content's rest, never
// the empty file that cutting first leaves until the data reaches the disk.
std::string rewriteInPlace(OpenedForRewrite& opened, const RewriteCalls& calls,
                           const std::function<void(ChunkWriter&)>& produce) {
  auto putInPlace = [&](const std::function<void(ChunkWriter&)>& write) {
    std::string error = calls.seek(opened.file, 0);
    if (!error.empty()) return error;
    ChunkWriter out(opened.file, calls, opened.writeBuffer.get());
    write(out);
    error = out.finish();
    if (error.empty()) error = calls.setLength(opened.file, out.written());
    if (error.empty()) error = calls.flush(opened.file);
    return error;
  };
  std::string error = putInPlace(produce);
  if (!error.empty()) {
    // The update has failed whatever comes of this; but a file that could not be put back holds
    // the new content's start and the old content's rest, which the error must not hide.
    const std::string_view original = opened.content.bytes();
    const std::string restoreError = putInPlace([&](ChunkWriter& out) { out.put(original); });
    if (!restoreError.empty()) error += "; the original could not be put back: " + restoreError;
    return error;
  }
  // A close can still report a write the device refused late; the content is then the new one,
  // but the update cannot be called a success.
  return calls.close(opened.file);
}

}  // namespace flightmode
