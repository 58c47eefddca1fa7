// The player's console. One implementation per platform (console_win32.cpp, console_posix.cpp).
#pragma once

#include <string_view>

namespace flightmode {

// Called once at start. On POSIX a closed output must not kill the tool before it has done its
// work: writes to it just fail, like on Windows.
void prepareConsole();

// Writes UTF-8 text to standard output. On a Windows console it goes in as Unicode characters,
// so the Chinese shows whatever the code page; to a file or pipe the bytes go unchanged.
// Failures are ignored: there is nobody to tell.
void writeOutput(std::string_view utf8);

// Reads standard input until a LF, its end or an error, and discards what it read.
void waitForEnter();

}  // namespace flightmode
