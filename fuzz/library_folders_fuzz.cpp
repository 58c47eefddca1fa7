// parseLibraryFolders on any bytes: it ends, and what it gives is what it promises.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "steam_libraries.h"

// Parses an exact-size copy of the input once, then checks the result as a whole and each path in
// it. A failed check aborts, so returning 0 means every property held.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace flightmode;
  using flightmode::fuzz::check;
  const fuzz::ExactBuffer input(std::string_view(reinterpret_cast<const char*>(data), size));
  const LibraryFoldersResult result = parseLibraryFolders(input.view());
  check(result.error.empty() || result.paths.empty(), "libraries given from a refused list");
  check(result.paths.size() <= kMaxSteamLibraries, "more libraries than the cap");
  for (std::size_t i = 0; i < result.paths.size(); ++i) {
    const std::string& path = result.paths[i];
    check(path.starts_with('/'), "a library path that is not absolute");
    check(path.find('\0') == std::string::npos, "a NUL in a library path");
    check(path.size() < size, "a library path longer than the list");
    // The search covers only the entries before i and gives the end of that range when none is
    // equal; for i = 0 the range is empty and the check passes.
    check(std::find(result.paths.begin(), result.paths.begin() + static_cast<std::ptrdiff_t>(i), path) ==
              result.paths.begin() + static_cast<std::ptrdiff_t>(i),
          "a library given twice");
  }
  return 0;
}
