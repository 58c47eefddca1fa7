// Preloaded into Wine's processes by heap_collision_test.sh. Debian's Wine loader sits at
// 0x7d000000 with no preloader, and with address randomization the kernel starts its heap
// anywhere in the 1 GiB above it. Now and then the heap covers 0x7ffe0000 before Wine maps its
// shared user data page there, and the process dies at start. This makes that draw certain:
// in a Wine process whose heap was placed at random (any, with HEAP_COLLISION_ALWAYS set) and
// whose command line holds HEAP_COLLISION_ONLY, it takes the page first.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::uintptr_t kSharedUserData = 0x7ffe0000;

std::string readFile(const char* path) {
  std::string text;
  if (FILE* file = std::fopen(path, "rb")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
  }
  return text;
}

// Where an unrandomized heap starts: the end of the program's own mappings.
std::uintptr_t programEnd(const std::string& exe) {
  std::uintptr_t end = 0;
  const std::string maps = readFile("/proc/self/maps");
  std::size_t at = 0;
  while (at < maps.size()) {
    std::size_t next = maps.find('\n', at);
    if (next == std::string::npos) next = maps.size();
    const std::string line = maps.substr(at, next - at);
    at = next + 1;
    unsigned long from = 0, to = 0;
    if (line.size() > exe.size() && line.compare(line.size() - exe.size(), exe.size(), exe) == 0 &&
        std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && to > end) {
      end = to;
    }
  }
  return end;
}

__attribute__((constructor)) void takeSharedUserDataPage() {
  char exe[4096];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return;
  exe[length] = '\0';
  const std::string program(exe);
  if (program.size() < 7 || program.compare(program.size() - 7, 7, "/wine64") != 0) return;
  const char* only = std::getenv("HEAP_COLLISION_ONLY");
  std::string commandLine = readFile("/proc/self/cmdline");
  for (char& c : commandLine) {
    if (c == '\0') c = ' ';
  }
  if (only && commandLine.find(only) == std::string::npos) return;
  const auto heap = reinterpret_cast<std::uintptr_t>(sbrk(0));
  const std::uintptr_t end = programEnd(program);
  const bool randomized = end == 0 || heap < end || heap - end >= 0x100000;
  if (!randomized && !std::getenv("HEAP_COLLISION_ALWAYS")) return;
  mmap(reinterpret_cast<void*>(kSharedUserData), 0x1000, PROT_NONE,
       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
}

}  // namespace
