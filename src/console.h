// The player's console. One implementation per platform (console_win32.cpp, console_posix.cpp).
#pragma once

#include <string_view>

namespace flightmode {

// Writes UTF-8 text to standard output. On a Windows console it goes in as Unicode characters,
// so the Chinese shows whatever the code page; to a file or pipe the bytes go unchanged.
// Failures are ignored: there is nobody to tell.
void writeOutput(std::string_view utf8);

// Reads standard input until a LF, its end or an error, and discards what it read.
void waitForEnter();

}  // namespace flightmode
