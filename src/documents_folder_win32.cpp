#include <windows.h>

#include "documents_folder.h"
#include "file_io.h"
#include "win32_text.h"

namespace flightmode {
namespace {

std::optional<std::string> environmentValue(const wchar_t* name) {
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), needed);
  value.resize(length < needed ? length : 0);
  return toUtf8(value);
}

bool isExistingNonFolder(const std::string& path) {
  const std::optional<std::wstring> wide = toWide(path);
  if (!wide) return false;
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

File inheritableNul() {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE handle = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  return handle == INVALID_HANDLE_VALUE ? File() : File(reinterpret_cast<std::intptr_t>(handle));
}

HANDLE raw(const File& file) { return reinterpret_cast<HANDLE>(file.get()); }

// Runs the program with its output read through a pipe while it runs, so it never blocks on a
// full pipe, and its input and error output on NUL.
CapturedOutput runCapturingOutput(const std::string& program, const std::wstring& arguments,
                                  DWORD creationFlags) {
  const std::optional<std::wstring> application = toWide(program);
  if (!application) return {{}, "program path cannot be passed to the system"};
  std::wstring commandLine = quoteArgument(*application) + L" " + arguments;

  File nul = inheritableNul();
  if (!nul.isOpen()) return {{}, "cannot open NUL"};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return {{}, "cannot create a pipe"};
  File reader(reinterpret_cast<std::intptr_t>(readEnd));
  File writer(reinterpret_cast<std::intptr_t>(writeEnd));
  if (!SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return {{}, "cannot pass the pipe on"};
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = raw(nul);
  startup.hStdOutput = writeEnd;
  startup.hStdError = raw(nul);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(application->c_str(), commandLine.data(), nullptr, nullptr, TRUE, creationFlags,
                      nullptr, nullptr, &startup, &process)) {
    return {{}, "cannot start " + program + ": Windows error " + std::to_string(GetLastError())};
  }
  File processHandle(reinterpret_cast<std::intptr_t>(process.hProcess));
  CloseHandle(process.hThread);
  // Our copy of the write end must go, or the read below never sees the end of the output.
  writer.close();
  nul.close();

  CapturedOutput result = collectOutput([&](char* buffer, std::size_t size) {
    DWORD got = 0;
    if (ReadFile(readEnd, buffer, static_cast<DWORD>(size), &got, nullptr)) return OutputRead{got, false, {}};
    // The end of a pipe's output is its writer closing it, never a read of no bytes.
    if (GetLastError() == ERROR_BROKEN_PIPE) return OutputRead{0, true, {}};
    return OutputRead{0, false, "reading the output failed: Windows error " + std::to_string(GetLastError())};
  });
  // After a failed read the child must not stay blocked on a pipe nobody drains.
  reader.close();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 1;
  if (!GetExitCodeProcess(process.hProcess, &exitCode)) {
    result.error = "cannot read the exit status";
  } else if (exitCode != 0 && result.error.empty()) {
    result.error = program + " exited with status " + std::to_string(exitCode);
  }
  return result;
}

bool hasConsole() {
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return false;
  CloseHandle(console);
  return true;
}

// The code page the registry tool writes to a pipe in: its console's. With a console of ours it
// shares that one, whatever chcp made of it. Without one (started by a launcher) it is started
// with CREATE_NO_WINDOW, so that no console window flashes up: Windows gives it a new console
// that is never shown, and a new console starts on the OEM code page, hence GetOEMCP (which
// differs from the ANSI page on most systems: 850 and 1252 in France, say).
// Only the code page can tell how to read the bytes: some GBK names are valid UTF-8 as well
// (学习 reads as "ѧϰ").
unsigned childOutputCodePage(bool console) {
  if (console) {
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != 0) return codePage;
  }
  return GetOEMCP();
}

}  // namespace

DocumentsPathResult getDocumentsPath() {
  const std::optional<std::string> pathVar = environmentValue(L"PATH");
  const std::vector<std::string> candidates = programCandidates(
      kRegistryProgram, pathVar.value_or(""), environmentValue(L"PATHEXT"));
  const std::string* program = nullptr;
  for (const std::string& candidate : candidates) {
    if (isExistingNonFolder(candidate)) {
      program = &candidate;
      break;
    }
  }
  if (!program) return {{}, "the registry tool was not found on PATH"};

  std::wstring arguments = L"query " + quoteArgument(*toWide(kShellFoldersKey)) + L" /v Personal";
  const bool console = hasConsole();
  CapturedOutput captured = runCapturingOutput(*program, arguments, console ? 0 : CREATE_NO_WINDOW);
  if (!captured.error.empty()) return {{}, std::move(captured.error)};

  const unsigned codePage = childOutputCodePage(console);
  const std::string cmdOutput =
      codePage == CP_UTF8 ? std::move(captured.output) : codePageToUtf8(captured.output, codePage);
  const std::optional<std::string> userProfile = environmentValue(L"USERPROFILE");
  return parseRegOutput(cmdOutput, userProfile);
}

}  // namespace flightmode
