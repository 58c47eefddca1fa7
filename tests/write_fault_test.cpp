// A write that really fails half-way: RLIMIT_FSIZE makes write() fail with EFBIG once the file
// would pass the limit, after part of the new content is already in place, as on a full disk.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config_update.h"
#include "file_io.h"
#include "support/temp_folder_test.h"
#include "support/tool_run.h"

namespace flightmode {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::writeBytes;

// The edit of a file without settings lines or CRs: the two lines appended.
std::string edited(const std::string& original) {
  const std::string lines = "uset g_developer \"1\"\nuset g_console \"1\"";
  return original.empty() ? lines : original + "\n" + lines;
}

// What the child reports through its exit code.
enum ChildExit { kSucceeded = 0, kFailed = 1, kNoLimit = 2, kCannotOpen = 3 };

// Runs `work` in a child whose files may not grow past `limit` bytes. The limit only ever
// applies to the child, so the test process and its other files are never hit by it.
int runWithFileSizeLimit(rlim_t limit, const std::function<bool()>& work) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Without this the kernel kills the process instead of failing the write.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(kNoLimit);
    ::_exit(work() ? kSucceeded : kFailed);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

using WriteFaultTest = test::TempFolderTest;

struct FaultCase {
  const char* name;
  std::string original;  // no settings lines and no CR: the edit only appends
};

std::string bigConfig() {
  // Far more than one write buffer, so earlier chunks are on disk when the write fails.
  std::string text = "# prism3d variable config data";
  while (text.size() < (3u << 20)) text += "\nuset r_setting_" + std::to_string(text.size()) + " \"0.5\"";
  return text;
}

const FaultCase kCases[] = {
    {"empty file", ""},
    {"small config", "uset g_lang \"zh_cn\"\nuset r_fullscreen \"1\""},
    {"config of 3 MiB", bigConfig()},
};

TEST_F(WriteFaultTest, AWriteThatFailsHalfWayPutsTheOriginalBytesBack) {
  for (const FaultCase& c : kCases) {
    const fs::path file = dir_ / "config.cfg";
    const std::string expected = edited(c.original);
    // Each limit lets the original back in but not the whole edit.
    for (const rlim_t limit : {c.original.size() + 1, (c.original.size() + expected.size()) / 2,
                               expected.size() - 1}) {
      writeBytes(file, c.original);
      const int code = runWithFileSizeLimit(limit, [&] { return flushEdit(file.string()).ok; });
      ASSERT_NE(code, kNoLimit) << "setrlimit(RLIMIT_FSIZE) failed";
      EXPECT_EQ(code, kFailed) << c.name << ", limit " << limit;
      EXPECT_TRUE(readBytes(file) == c.original) << c.name << ", limit " << limit << ": "
                                                 << fs::file_size(file) << " bytes left";
    }
  }
}

TEST_F(WriteFaultTest, ALimitTheEditFitsUnderChangesNothing) {
  for (const FaultCase& c : kCases) {
    const fs::path file = dir_ / "config.cfg";
    const std::string expected = edited(c.original);
    for (const rlim_t limit : {expected.size(), expected.size() + 1}) {
      writeBytes(file, c.original);
      const int code = runWithFileSizeLimit(limit, [&] { return flushEdit(file.string()).ok; });
      EXPECT_EQ(code, kSucceeded) << c.name << ", limit " << limit;
      EXPECT_TRUE(readBytes(file) == expected) << c.name << ", limit " << limit;
    }
  }
}

// The file layer alone, where the system takes part of a write or refuses a cut: each is an
// error at once, whatever the next call would do.
TEST_F(WriteFaultTest, TheFileLayerReportsAShortWriteAndARefusedCut) {
  const fs::path file = dir_ / "config.cfg";
  const std::string bytes(10000, 'x');
  struct Case {
    const char* name;
    rlim_t limit;
    bool readOnly;  // the file open for reading only
    std::function<std::string(File&)> call;
    bool fails;
  };
  const Case cases[] = {
      {"a write the limit cuts short", 4096, false, [&](File& f) { return writeAll(f, bytes); }, true},
      {"a write of the limit's size", bytes.size(), false, [&](File& f) { return writeAll(f, bytes); }, false},
      {"a cut to past the limit", 4096, false, [](File& f) { return setLength(f, 8192); }, true},
      {"a cut on a file open for reading", RLIM_INFINITY, true, [](File& f) { return setLength(f, 0); }, true},
      {"a cut within the limit", 4096, false, [](File& f) { return setLength(f, 4096); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeBytes(file, "old"));
    const int code = runWithFileSizeLimit(c.limit, [&] {
      OpenResult opened = c.readOnly ? openForReading(file.string()) : openForUpdate(file.string());
      if (!opened.error.empty()) ::_exit(kCannotOpen);
      return c.call(opened.file).empty();
    });
    ASSERT_NE(code, kNoLimit) << "setrlimit(RLIMIT_FSIZE) failed";
    ASSERT_NE(code, kCannotOpen);
    EXPECT_EQ(code, c.fails ? kFailed : kSucceeded);
  }
}

// writeFile keeps what the file held, so the same fault leaves it as it was there too.
TEST_F(WriteFaultTest, WriteFilePutsTheOriginalBackToo) {
  const fs::path file = dir_ / "config.cfg";
  const std::string original = "uset g_lang \"zh_cn\"";
  writeBytes(file, original);
  const int code = runWithFileSizeLimit(original.size() + 5, [&] {
    return writeFile(file.string(), edited(original)).empty();
  });
  EXPECT_EQ(code, kFailed);
  EXPECT_EQ(readBytes(file), original);
}

}  // namespace
}  // namespace flightmode
