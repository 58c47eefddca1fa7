// Writes a benchmark config file: make_config PATH MiB (0 for a player-sized config.cfg).
#include <cstdio>
#include <cstdlib>

#include "config_gen.h"

// Builds the whole text in memory, then writes it in binary mode; it exits with 2 on wrong
// arguments and 1 when the file can't be written.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_config PATH MiB\n");
    return 2;
  }
  const std::size_t mib = std::strtoull(argv[2], nullptr, 10);
  const std::string text = mib == 0 ? flightmode::bench::makeRealisticConfig()
                                    : flightmode::bench::makeConfig(mib << 20);
  std::FILE* out = std::fopen(argv[1], "wb");
  // fclose is checked too, since buffered bytes may be written, and fail, only there.
  if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
