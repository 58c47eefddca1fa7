// Steam's list of game libraries, libraryfolders.vdf, read as untrusted text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"

namespace flightmode {

// A real libraryfolders.vdf is a few kilobytes; anything past this is not one.
inline constexpr std::size_t kMaxLibraryFoldersSize = std::size_t{1} << 20;
// Steam nests three deep (libraryfolders, a library, its apps).
inline constexpr std::size_t kMaxLibraryFoldersDepth = 16;
// More than any Steam lets a player add; keeps the number of places searched small.
inline constexpr std::size_t kMaxSteamLibraries = 64;

struct LibraryFoldersResult {
  std::vector<std::string> paths;  // empty on error
  std::string error;               // empty when the text was well formed
};

// The absolute "path" values of the libraries listed in a libraryfolders.vdf: each one a key
// "path" inside a library's block, itself inside the top-level block. Valve's text KeyValues:
// quoted or bare tokens, braces for nesting, // comments, and \\ \" \n \t escapes inside quotes.
// Text that does not follow the format (cut short, unbalanced, a NUL byte, nested deeper than
// the cap, larger than the cap) gives no path at all. Duplicates are kept once, in order.
LibraryFoldersResult parseLibraryFolders(std::string_view text);

struct LibraryListText {
  std::string text;
  std::string error;  // empty when the whole file was read
};

// One read of the file; a test hands in one that fails part-way.
using ReadStep = std::function<ReadResult(File& file, char* buffer, std::size_t size)>;

// The list's text; an error when it is missing, unreadable, not a regular file or too large to
// be one, and when a read fails part-way: a list cut short could name fewer libraries. The cap is
// checked as the bytes come, so a huge file costs one read past it.
LibraryListText readLibraryFolders(const std::string& path, const ReadStep& read = readSome);

}  // namespace flightmode
