// The least a durable rewrite can cost: read the whole file, write the same bytes back over it,
// cut it to their length and flush it to the device before closing it.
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
  if (read(fd, buffer.get(), size) != info.st_size) return 1;
  if (pwrite(fd, buffer.get(), size, 0) != info.st_size || ftruncate(fd, info.st_size) != 0) return 1;
  return fsync(fd) == 0 && close(fd) == 0 ? 0 : 1;
}
