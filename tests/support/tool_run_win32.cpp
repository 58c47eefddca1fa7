#include <windows.h>
#include <winioctl.h>

#include "tool_run.h"
#include "win32_text.h"

namespace flightmode::test {
namespace {

std::string systemFolder(UINT (*query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH];
  const UINT length = query(buffer, MAX_PATH);
  return toUtf8(std::wstring_view(buffer, length < MAX_PATH ? length : 0));
}

UINT windowsFolder(LPWSTR buffer, UINT size) { return GetWindowsDirectoryW(buffer, size); }
UINT system32Folder(LPWSTR buffer, UINT size) { return GetSystemDirectoryW(buffer, size); }

}  // namespace

// Wine shows the host's root as drive Z:.
std::string buildTreePath(std::string_view hostPath) {
  if (hostPath.size() >= 2 && hostPath[1] == ':') return std::string(hostPath);
  std::string path = "Z:" + std::string(hostPath);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

bool makeSparseFile(const fs::path& file, std::uintmax_t size) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // NTFS would fill the length with real zeros unless told otherwise; other file systems may refuse.
  DWORD ignored = 0;
  DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool ok = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
  CloseHandle(handle);
  return ok;
}

ToolRun toolRun(const TempDir& temp, const fs::path& documents) {
  ToolRun run;
  if (!temp.error().empty()) {
    run.error = temp.error();
    return run;
  }
  const fs::path bin = temp.path() / "bin";
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (!ec) fs::copy_file(pathFromUtf8(buildTreePath(FAKE_REG_TOOL)), bin / "reg.exe", ec);
  if (ec) {
    run.error = "cannot put the fake registry tool in place: " + ec.message();
    return run;
  }
  run.options.program = buildTreePath(FLIGHTMODE_TOOL);
  run.options.environment = {
      "PATH=" + utf8(bin) + ";" + systemFolder(system32Folder),
      "PATHEXT=.COM;.EXE;.BAT;.CMD",
      "SystemRoot=" + systemFolder(windowsFolder),
      "USERPROFILE=" + utf8(temp.path() / "profile"),
      "FAKE_REG_DATA=" + utf8(documents),
  };
  // Wine writes its diagnostics to the unix stderr it inherited, not to the pipes we capture, so
  // the tool gets the channels the run was started with (none, unless a loop hunts a fault).
  wchar_t channels[256];
  const DWORD length = GetEnvironmentVariableW(L"WINEDEBUG", channels, 256);
  run.options.environment.push_back(
      "WINEDEBUG=" + (length > 0 && length < 256 ? toUtf8(std::wstring_view(channels, length)) : std::string("-all")));
  run.options.workingDirectory = utf8(temp.path());
  return run;
}

WriteBlock blockWrites(const fs::path& file, const TempDir&, ChildOptions&, Holder by) {
  const bool writer = by == Holder::writer;
  HANDLE handle = CreateFileW(file.c_str(), writer ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                              writer ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return {"cannot hold " + utf8(file) + " open: Windows error " + std::to_string(GetLastError()), nullptr};
  }
  std::shared_ptr<void> opened(handle, CloseHandle);
  if (!writer) return {{}, opened};
  // Mapped for writing too, as a program that edits the file in its memory has it: then even an
  // open with no access at all must share writes.
  HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (!mapping) return {"cannot map " + utf8(file) + ": Windows error " + std::to_string(GetLastError()), nullptr};
  // The mapping holds the file's handle, so both close together.
  return {{}, std::shared_ptr<void>(mapping, [opened](void* m) { CloseHandle(m); })};
}

}  // namespace flightmode::test
