/*
 * Works on the standard handles directly: writeOutput lets GetConsoleMode tell a console, which
 * gets UTF-16, from a file or pipe, which gets the raw bytes.
 */
#include <windows.h>

#include <cstring>

#include "console.h"
#include "win32_text.h"

namespace flightmode {

void prepareConsole() {}

void writeOutput(std::string_view utf8) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  // A process without standard handles gets null here, which is not the same value as
  // INVALID_HANDLE_VALUE.
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    const std::optional<std::wstring> wide = toWide(utf8);
    if (!wide) return;
    std::wstring_view rest = *wide;
    while (!rest.empty()) {
      DWORD put = 0;
      // put counts UTF-16 units here, not bytes; stopping at zero keeps the loop from spinning
      // without progress.
      if (!WriteConsoleW(out, rest.data(), static_cast<DWORD>(rest.size()), &put, nullptr) || put == 0) {
        return;
      }
      rest.remove_prefix(put);
    }
    return;
  }
  while (!utf8.empty()) {
    DWORD put = 0;
    if (!WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &put, nullptr) || put == 0) return;
    utf8.remove_prefix(put);
  }
}

void waitForEnter() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof(buffer), &got, nullptr) || got == 0) return;
    if (std::memchr(buffer, '\n', got)) return;
  }
}

}  // namespace flightmode
