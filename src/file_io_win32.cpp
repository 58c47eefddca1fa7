/*
 * Carries out file work through Win32 handles, which travel inside File as an integer. Paths go
 * through systemPath before the system sees them, and the open functions give back either an open
 * File or an empty one with an error text. The operations on an open file report failure as a
 * non-empty string, so an empty one means success; sizeHint alone hides a failure, behind a 0.
 * Reads, writes and cuts share the handle's one file position, so a caller that wants a certain
 * place has to seek there first.
 */
#include <windows.h>

#include "file_io.h"
#include "file_io_win32.h"
#include "path_clean.h"
#include "win32_text.h"

namespace flightmode {
namespace {

// Only borrows the handle; closing goes through release() instead.
HANDLE nativeHandle(const File& file) { return reinterpret_cast<HANDLE>(file.get()); }

// Has to run straight after the call that failed: another Win32 call in between may replace the
// code that GetLastError returns.
std::string errorText(const char* what) {
  return std::string(what) + ": Windows error " + std::to_string(GetLastError());
}

OpenResult openExisting(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                        DWORD attributes, const char* what) {
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not with null, so a null test would let
  // a failed open through.
  if (handle == INVALID_HANDLE_VALUE) return {File(), errorText(what)};
  return {File(reinterpret_cast<std::intptr_t>(handle)), {}};
}

}  // namespace

std::optional<std::wstring> systemPath(const std::string& path) {
  return toWide(extendedLengthPath(path));
}

void File::close() {
  // The result of CloseHandle is dropped here; closeFile is the variant that reports it.
  if (isOpen()) CloseHandle(reinterpret_cast<HANDLE>(release()));
}

bool pathIsFile(const std::string& path) {
  const std::optional<std::wstring> wide = systemPath(path);
  if (!wide) return false;
  // Opening with no access rights follows links and works on files that others hold open.
  HANDLE handle = CreateFileW(wide->c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  File owner(reinterpret_cast<std::intptr_t>(handle));
  BY_HANDLE_FILE_INFORMATION info{};
  // FILE_FLAG_BACKUP_SEMANTICS lets directories open as well, so a successful open proves only
  // that something exists, and the attribute has to rule directories out.
  return GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

OpenResult openForReading(const std::string& path) {
  const std::optional<std::wstring> wide = systemPath(path);
  if (!wide) return {File(), "path cannot be passed to the system"};
  return openExisting(*wide, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      "open for reading");
}

OpenResult openForUpdate(const std::string& path) {
  const std::optional<std::wstring> wide = systemPath(path);
  if (!wide) return {File(), "path cannot be passed to the system"};
  // Sharing reads only: no other program can write the file between our read and our write,
  // or have its write lost under ours. OPEN_EXISTING never creates, and a read-only or locked
  // file fails here, before anything was read or changed.
  return openExisting(*wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, "open for reading and writing");
}

std::uint64_t sizeHint(File& file) {
  LARGE_INTEGER size{};
  // A size that cannot be had becomes 0. readAllBytes only picks its first buffer by this number
  // and reads on to the real end, so a wrong hint costs time, not content.
  if (!GetFileSizeEx(nativeHandle(file), &size) || size.QuadPart < 0) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

ReadResult readSome(File& file, char* buffer, std::size_t size) {
  // DWORD has 32 bits, so a bare cast would turn a size of 4 GiB + 1 into 1. The cap of 1 GiB
  // means that a call may read less than was asked, and callers have to loop.
  const DWORD ask = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(nativeHandle(file), buffer, ask, &got, nullptr)) return {0, errorText("read")};
  // At the end of a file ReadFile succeeds with a count of 0, which the reading loops take as
  // their signal to stop.
  return {got, {}};
}

std::string writeAll(File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD ask = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    if (!WriteFile(nativeHandle(file), bytes.data(), ask, &put, nullptr)) return errorText("write");
    // Without this a call that succeeds but writes nothing would leave `bytes` as it was and the
    // loop would never end.
    if (put == 0) return "write: no progress";
    bytes.remove_prefix(put);
  }
  return {};
}

std::string seekTo(File& file, std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(nativeHandle(file), to, nullptr, FILE_BEGIN)) return errorText("seek");
  return {};
}

std::string setLength(File& file, std::uint64_t length) {
  // SetEndOfFile cuts or extends at the current position, so the seek comes first. Afterwards the
  // position stands at the new end.
  std::string error = seekTo(file, length);
  if (!error.empty()) return error;
  if (!SetEndOfFile(nativeHandle(file))) return errorText("truncate");
  return {};
}

std::string flushToDevice(File& file) {
  // FlushFileBuffers needs a handle with write access, which openForUpdate asks for and
  // openForReading does not.
  if (!FlushFileBuffers(nativeHandle(file))) return errorText("flush");
  return {};
}

std::string closeFile(File& file) {
  // Closing a File that is not open counts as success, so a second call does no harm.
  if (!file.isOpen()) return {};
  if (!CloseHandle(reinterpret_cast<HANDLE>(file.release()))) return errorText("close");
  return {};
}

}  // namespace flightmode
