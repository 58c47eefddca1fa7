// POSIX: the helper that runs the tool for the process tests, checked on plain programs: the
// child gets its input and then the end of it, the streams come back apart, and a child that
// cannot start, ignores its input or never ends is reported without hurting the test.
#include <signal.h>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/sigpipe_block.h"

namespace flightmode::test {
namespace {

using std::chrono::milliseconds;

struct Case {
  const char* name;
  std::vector<std::string> command;  // the program, then its arguments
  std::string input;
  milliseconds timeout;
  std::string output;
  std::string errorOutput;
  int exitCode;
  std::string errorStart;  // how the helper's error begins; empty: no error
  bool timedOut;
};

TEST(ChildProcess, RunsAChildAndReportsHowItEnded) {
  const milliseconds enough{20'000};
  const Case cases[] = {
      // A child that saw no end of its input would wait for the timeout.
      {"the input, then its end", {"/bin/cat"}, "line\nno line break", enough, "line\nno line break", "", 0, "",
       false},
      {"stdout and stderr apart, the exit status", {"/bin/sh", "-c", "echo out; echo err >&2; exit 5"}, "", enough,
       "out\n", "err\n", 5, "", false},
      // Far more than a pipe holds: the writes after the child's end fail with EPIPE.
      {"a child that never reads its input", {"/bin/sh", "-c", "exit 3"}, std::string(1 << 20, 'x'), enough, "", "",
       3, "", false},
      {"a program that cannot start", {"/nonexistent/program"}, "", enough, "", "", -1,
       "cannot start /nonexistent/program: ", false},
      {"a child still running at the timeout", {"/bin/sleep", "30"}, "", milliseconds(200), "", "", 128 + SIGKILL,
       "/bin/sleep was still running after 200 ms and was killed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Blocked here too, so that a SIGPIPE the helper leaves behind shows as pending instead of
    // ending the test program.
    SigpipeBlock blocked;
    ChildOptions options;
    options.program = c.command.front();
    options.arguments.assign(c.command.begin() + 1, c.command.end());
    options.environment = {"PATH=/usr/bin:/bin"};
    options.input = c.input;
    options.timeout = c.timeout;
    const ChildResult result = runChild(options);
    if (c.errorStart.empty()) {
      EXPECT_EQ(result.error, "");
    } else {
      EXPECT_EQ(result.error.substr(0, c.errorStart.size()), c.errorStart);
    }
    EXPECT_EQ(result.timedOut, c.timedOut);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.errorOutput, c.errorOutput);
    EXPECT_FALSE(SigpipeBlock::pending()) << "the helper left a SIGPIPE for the test";
  }
}

}  // namespace
}  // namespace flightmode::test
