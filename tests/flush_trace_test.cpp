// POSIX: the built tool under strace. The switched-on message is a promise that the edit is on
// the device, so the config's descriptor must be flushed (fsync or fdatasync) after its last
// write or cut, and before the message is written to stdout. Only the real system calls show
// this: a table of calls in a test can be flushed while the platform layer never is.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/tool_messages.h"
#include "support/tool_run.h"

namespace flightmode::test {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";

#if defined(__linux__)
constexpr bool kLinux = true;
#else
constexpr bool kLinux = false;
#endif

struct SystemCall {
  std::string name;
  std::string firstArgument;  // as strace prints it
  std::string line;
};

// "1234 write(3, ..., 20) = 20" as its name and first argument; the pid is there with -f.
std::optional<SystemCall> parse(const std::string& line) {
  std::size_t start = line.find_first_not_of("0123456789 ");
  const std::size_t open = line.find('(', start);
  if (start == std::string::npos || open == std::string::npos) return std::nullopt;
  const std::size_t end = line.find_first_of(",)", open);
  if (end == std::string::npos) return std::nullopt;
  return SystemCall{line.substr(start, open - start), line.substr(open + 1, end - open - 1), line};
}

// The descriptor an openat of `path` returned, or nothing when the line is not one.
std::optional<std::string> openedDescriptor(const std::string& line, const std::string& path) {
  if (line.find("openat(") == std::string::npos || line.find("\"" + path + "\"") == std::string::npos) {
    return std::nullopt;
  }
  const std::size_t equals = line.rfind(" = ");
  if (equals == std::string::npos || line.compare(equals + 3, 1, "-") == 0) return std::nullopt;
  return line.substr(equals + 3, line.find(' ', equals + 3) - equals - 3);
}

TEST(ToolFlushTrace, FlushesTheConfigBeforeSayingItIsOn) {
  // A Mac has dtruss, which needs its protection turned off: there the flush is left to review.
  if (!kLinux) GTEST_SKIP() << "strace is a Linux tool";
  if (::access(kStrace, X_OK) != 0) FAIL() << kStrace << " is missing: scripts/setup.sh installs it";
  TempDir temp;
  ASSERT_EQ(temp.error(), "");
  const fs::path documents = temp.path() / "documents";
  const fs::path config = documents / "Euro Truck Simulator 2" / "config.cfg";
  ASSERT_TRUE(writeBytes(config, "uset g_developer \"0\"\r\nuset g_console \"0\"\r\nuset g_lang \"zh_cn\"\r\n"));
  ToolRun run = toolRun(temp, documents);
  ASSERT_EQ(run.error, "");
  const fs::path trace = temp.path() / "trace";
  // -s 0: no written bytes in the trace, which stays a few lines long whatever the tool writes.
  run.options.arguments = {"-f", "-qq", "-s", "0", "-o", utf8(trace), "-e",
                           "trace=open,openat,write,pwrite64,writev,ftruncate,fsync,fdatasync,close",
                           "--", run.options.program};
  run.options.program = kStrace;
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer cannot work under ptrace and ends the tool.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setEnvironment(run.options, "ASAN_OPTIONS", (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
#endif

  const ChildResult result = runChild(run.options);
  ASSERT_EQ(result.error, "");
  // The tool never started, and strace says why: "ptrace(PTRACE_TRACEME, ...): Operation not permitted".
  if (result.exitCode != 0 && result.output.empty() &&
      (result.errorOutput.find("ptrace") != std::string::npos || result.errorOutput.find("PTRACE") != std::string::npos)) {
    GTEST_SKIP() << "strace cannot trace here: " << result.errorOutput.substr(0, 300);
  }
  ASSERT_EQ(result.exitCode, 0) << result.errorOutput.substr(0, 1000);
  ASSERT_EQ(result.output, kBanner + kEts2Enabled + kAtsMissing + kUsage);
  ASSERT_EQ(readBytes(config), "uset g_developer \"1\"\nuset g_console \"1\"\nuset g_lang \"zh_cn\"");

  // From the config's open up to the first write to stdout that follows it, which is the message.
  std::ifstream lines(trace);
  ASSERT_TRUE(lines) << "strace wrote no trace";
  std::optional<std::string> fd;  // the config's, while it is open
  bool opened = false;
  bool flushed = false;  // since the config's last write or cut
  std::string lastChange;
  std::string told;
  for (std::string line; told.empty() && std::getline(lines, line);) {
    if (!opened) {
      fd = openedDescriptor(line, utf8(config));
      opened = fd.has_value();
      continue;
    }
    std::optional<SystemCall> call = parse(line);
    if (!call) continue;
    if (call->firstArgument == "1" && call->name.starts_with("write")) {
      told = line;
    } else if (fd && call->firstArgument == *fd) {
      if (call->name.find("write") != std::string::npos || call->name == "ftruncate") {
        flushed = false;
        lastChange = line;
      } else if (call->name == "fsync" || call->name == "fdatasync") {
        flushed = line.ends_with("= 0");
      } else if (call->name == "close") {
        fd.reset();
      }
    }
  }
  ASSERT_TRUE(opened) << "no openat of " << utf8(config) << " in the trace";
  ASSERT_FALSE(told.empty()) << "no write to stdout after the config was opened";
  ASSERT_FALSE(lastChange.empty()) << "nothing was written to the config before the message";
  EXPECT_TRUE(flushed) << "no fsync or fdatasync of the config after its last change and before the message:\n  "
                       << lastChange << "\n  ...\n  " << told;
}

}  // namespace
}  // namespace flightmode::test
