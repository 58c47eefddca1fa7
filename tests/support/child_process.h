// Runs a program as a child process with everything it sees set by the test, for the tests that
// check the built tool end to end. One implementation per platform (child_process_posix.cpp,
// child_process_win32.cpp). Text is UTF-8 throughout.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace flightmode::test {

struct UserIds {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

struct ChildOptions {
  std::string program;                 // full path, never searched for
  std::vector<std::string> arguments;  // after the program's own name
  std::vector<std::string> environment;  // "NAME=value" entries: the child's whole environment
  std::string workingDirectory;          // empty: the test's own
  std::string input;                     // the child's stdin, which ends right after these bytes
  // Unless this is set: then stdin stays open until stdout ends with these bytes, and for
  // `holdInputFor` after that, to see whether the child waits for more input.
  std::string holdInputUntil;
  std::chrono::milliseconds holdInputFor{500};
  std::chrono::milliseconds timeout{60'000};
  // The test closes its end of the child's stdout at once, so every write the child makes to
  // it fails (on POSIX with EPIPE, after the SIGPIPE that would end a child that does not
  // ignore it).
  bool closeOutputAtStart = false;
  // POSIX only: the child drops to this user before it starts the program. The Windows
  // tests block writes with sharing modes instead, which hold for every user.
  std::optional<UserIds> runAs;
  // POSIX only: the most address space the program may take (RLIMIT_AS), in bytes.
  std::optional<std::uint64_t> addressSpaceLimit;
};

struct ChildResult {
  std::string error;  // empty when the child ran and ended by itself in time
  bool timedOut = false;
  bool runningWhenInputEnded = false;  // with holdInputUntil: the child had not ended by itself
  int exitCode = -1;  // POSIX: a signal that ended the child gives 128 + its number
  std::string output;       // stdout
  std::string errorOutput;  // stderr
  // POSIX: the most memory the child had resident at once, in bytes.
  std::uint64_t peakMemory = 0;
};

// Waits until the child has ended and both of its output streams are closed. A child still
// running at the timeout is killed, and the result says so.
ChildResult runChild(const ChildOptions& options);

}  // namespace flightmode::test
