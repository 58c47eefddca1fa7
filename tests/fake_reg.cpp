// Stands in for reg.exe in the lookup tests, steered by its environment:
//   FAKE_REG_DATA  the Personal value's data; "%SELF%" in it becomes this program's own full
//                  path, so a test can tell which of several copies ran, and "%NUL%" a NUL
//   FAKE_REG_EXIT  the exit status (default 0)
//   FAKE_REG_MODE  "silent": print nothing; "flood": ~50 MB of lines without the value's type
//   FAKE_REG_CONSOLE_REPORT  a file to write "console" or "no console" to: whether this
//                  program was given a console
// It writes its answer as reg.exe does: as Unicode characters to a console, and otherwise in the
// console's output code page (the OEM one without a console), a '?' for each character that
// page cannot hold. It always writes a line to stderr, and refuses (status 3) any command line
// other than the one the tool must use.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::wstring environmentValue(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return {};
  std::wstring value(needed, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), needed));
  return value;
}

std::string encode(std::wstring_view wide, UINT codePage) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

void writeTo(DWORD which, std::string_view bytes) {
  HANDLE handle = GetStdHandle(which);
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) || put == 0) return;
    bytes.remove_prefix(put);
  }
}

void writeAnswer(std::wstring_view text) {
  HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    DWORD put = 0;
    WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
    return;
  }
  UINT codePage = GetConsoleOutputCP();
  if (codePage == 0) codePage = GetOEMCP();
  writeTo(STD_OUTPUT_HANDLE, encode(text, codePage));
}

bool expectedArguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return false;
  const bool ok =
      count == 5 && std::wstring_view(argv[1]) == L"query" &&
      std::wstring_view(argv[2]) ==
          L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders" &&
      std::wstring_view(argv[3]) == L"/v" && std::wstring_view(argv[4]) == L"Personal";
  LocalFree(argv);
  return ok;
}

}  // namespace

int main() {
  writeTo(STD_ERROR_HANDLE, "fake reg: text on stderr that must reach nobody\r\n");
  if (!expectedArguments()) {
    writeTo(STD_ERROR_HANDLE, "fake reg: unexpected command line\r\n");
    return 3;
  }

  if (const std::wstring report = environmentValue(L"FAKE_REG_CONSOLE_REPORT"); !report.empty()) {
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    const bool has = console != INVALID_HANDLE_VALUE;
    if (has) CloseHandle(console);
    HANDLE file = CreateFileW(report.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      const std::string_view text = has ? "console" : "no console";
      DWORD put = 0;
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
      CloseHandle(file);
    }
  }

  const std::wstring mode = environmentValue(L"FAKE_REG_MODE");
  if (mode == L"flood") {
    std::string chunk;
    while (chunk.size() < 65536) chunk += "    Personal    REG_SZ    no marker on this line\r\n";
    for (std::size_t total = 0; total < 50u * 1024 * 1024; total += chunk.size()) {
      writeTo(STD_OUTPUT_HANDLE, chunk);
    }
  } else if (mode != L"silent") {
    std::wstring data = environmentValue(L"FAKE_REG_DATA");
    const std::wstring self = L"%SELF%";
    if (const std::size_t at = data.find(self); at != std::wstring::npos) {
      wchar_t path[MAX_PATH];
      const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
      data.replace(at, self.size(), path, length);
    }
    const std::wstring nul = L"%NUL%";
    if (const std::size_t at = data.find(nul); at != std::wstring::npos) data.replace(at, nul.size(), 1, L'\0');
    writeAnswer(L"\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
                L"Folders\r\n    Personal    REG_EXPAND_SZ    " +
                data + L"\r\n\r\n");
  }
  return std::atoi(encode(environmentValue(L"FAKE_REG_EXIT"), CP_UTF8).c_str());
}
