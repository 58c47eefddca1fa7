#include <windows.h>

#include "file_io.h"
#include "file_io_win32.h"
#include "path_clean.h"
#include "win32_text.h"

namespace flightmode {
namespace {

HANDLE nativeHandle(const File& file) { return reinterpret_cast<HANDLE>(file.get()); }


std::string errorText(const char* what) {
  return std::string(what) + ": Windows error " + std::to_string(GetLastError());
}

OpenResult openExisting(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                        DWORD attributes, const char* what) {
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {File(), errorText(what)};
  return {File(reinterpret_cast<std::intptr_t>(handle)), {}};
}

}  // namespace

std::optional<std::wstring> systemPath(const std::string& path) {
  return toWide(extendedLengthPath(path));
}

void File::close() {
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
  return GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

OpenResult openForReading(const std::string& path) {
  const std::optional<std::wstring> wide = systemPath(path);
  if (!wide) return {File(), "path cannot be passed to the system"};
  return openExisting(*wide, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      "open for reading");
}

OpenResult openForRewriting(const std::string& path) {
  const std::optional<std::wstring> wide = systemPath(path);
  if (!wide) return {File(), "path cannot be passed to the system"};
  // NTFS refuses to overwrite a hidden or system file with "access denied" unless the call
  // asks for those attributes too: ask for the ones the player gave it.
  const DWORD existing = GetFileAttributesW(wide->c_str());
  const DWORD kept =
      existing == INVALID_FILE_ATTRIBUTES ? 0 : existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // TRUNCATE_EXISTING never creates, and fails on a read-only or locked file before cutting it.
  return openExisting(*wide, GENERIC_WRITE, FILE_SHARE_READ, TRUNCATE_EXISTING,
                      kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, "open for writing");
}

std::uint64_t sizeHint(File& file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(nativeHandle(file), &size) || size.QuadPart < 0) return 0;
  return static_cast<std::uint64_t>(size.QuadPart);
}

ReadResult readSome(File& file, char* buffer, std::size_t size) {
  const DWORD ask = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(nativeHandle(file), buffer, ask, &got, nullptr)) return {0, errorText("read")};
  return {got, {}};
}

std::string writeAll(File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD ask = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    if (!WriteFile(nativeHandle(file), bytes.data(), ask, &put, nullptr)) return errorText("write");
    if (put == 0) return "write: no progress";
    bytes.remove_prefix(put);
  }
  return {};
}

std::string rewindAndTruncate(File& file) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(nativeHandle(file), zero, nullptr, FILE_BEGIN)) return errorText("seek");
  if (!SetEndOfFile(nativeHandle(file))) return errorText("truncate");
  return {};
}

}  // namespace flightmode
