// The least a rewrite can cost: read the whole file, cut it, write the same bytes back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

int main(int argc, char** argv) {
  const int fd = argc == 2 ? open(argv[1], O_RDWR) : -1;
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) return 1;
  const auto size = static_cast<size_t>(info.st_size);
  auto buffer = std::make_unique_for_overwrite<char[]>(size);
  if (read(fd, buffer.get(), size) != info.st_size || ftruncate(fd, 0) != 0) return 1;
  return pwrite(fd, buffer.get(), size, 0) == info.st_size && close(fd) == 0 ? 0 : 1;
}
