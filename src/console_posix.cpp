/*
 * Goes straight to the descriptors without buffering, retries calls that a signal interrupted and
 * gives up silently on any other error.
 */
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstring>

#include "console.h"

namespace flightmode {

void prepareConsole() { std::signal(SIGPIPE, SIG_IGN); }

void writeOutput(std::string_view utf8) {
  while (!utf8.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, utf8.data(), utf8.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    // write may take only part of the bytes, so the loop goes on with what is left.
    utf8.remove_prefix(static_cast<std::size_t>(put));
  }
}

void waitForEnter() {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || std::memchr(buffer, '\n', static_cast<std::size_t>(got))) return;
  }
}

}  // namespace flightmode
