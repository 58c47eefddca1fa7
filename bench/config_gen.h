// Config-like test files for the benchmarks: `uset name "value"` lines, CR LF, with the two
// flight-mode settings in the middle where a search has to walk half the file to find them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace flightmode::bench {

// About `targetBytes` of lines (never fewer than `minLines`), stopping at a whole line.
inline std::string makeConfig(std::size_t targetBytes, std::size_t minLines = 0) {
  static constexpr const char* kPrefixes[] = {"g_", "r_", "s_", "i_", "c_", "t_", "a_", "h_"};
  static constexpr const char* kWords[] = {"mirror", "shadow", "fov", "volume", "steering",
                                           "lod", "camera", "trailer", "traffic", "radio",
                                           "hud", "map", "weather", "sensitivity", "gear"};
  std::string text = "# prism3d variable config data\r\n\r\nconfig : .config {\r\n";
  text.reserve(targetBytes + 256);
  bool placed = false;
  char line[128];
  for (std::size_t i = 0; text.size() < targetBytes || i < minLines; ++i) {
    if (!placed && (text.size() >= targetBytes / 2 && i >= minLines / 2)) {
      text += "uset g_developer \"0\"\r\n";
      text += "uset g_console \"0\"\r\n";
      placed = true;
    }
    const char* prefix = kPrefixes[i % 8];
    const char* word = kWords[(i / 8) % 15];
    int n;
    switch (i % 4) {
      case 0: n = std::snprintf(line, sizeof line, "uset %s%s_%zu \"%zu\"\r\n", prefix, word, i, i % 7); break;
      case 1: n = std::snprintf(line, sizeof line, "uset %s%s \"%zu.%zu\"\r\n", prefix, word, i % 100, i % 997); break;
      case 2: n = std::snprintf(line, sizeof line, "uset %s%s_mode \"%s\"\r\n", prefix, word, word); break;
      default: n = std::snprintf(line, sizeof line, "uset %s%s_%zu \"\"\r\n", prefix, word, i % 31); break;
    }
    text.append(line, static_cast<std::size_t>(n));
  }
  text += "}\r\n";
  return text;
}

// A player's config.cfg: about a thousand lines.
inline std::string makeRealisticConfig() { return makeConfig(0, 1000); }

}  // namespace flightmode::bench
