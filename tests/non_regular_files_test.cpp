// POSIX: a config.cfg that is not a regular file. A FIFO would block the open, a link to
// /dev/zero never ends and one to /dev/null swallows the edit; each must be left alone and
// get no message, without holding up the other game. A link to a regular file still works.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/tool_messages.h"
#include "support/tool_run.h"

namespace flightmode::test {
namespace {

const std::string kConfig = "uset g_developer \"0\"\nuset g_console \"0\"\n";
const std::string kEnabled = "uset g_developer \"1\"\nuset g_console \"1\"";

enum class Kind { fifo, linkToDevice, linkToFile };

struct Case {
  const char* name;
  Kind kind;
  const char* target;  // the device, for a link to one
  bool enabled;        // ETS2's switched-on message expected
};

TEST(NonRegularConfigFiles, OnlyRegularFilesAreEdited) {
  const Case cases[] = {
      {"a FIFO", Kind::fifo, "", false},
      {"a link to /dev/zero", Kind::linkToDevice, "/dev/zero", false},
      {"a link to /dev/null", Kind::linkToDevice, "/dev/null", false},
      {"a link to a regular file", Kind::linkToFile, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const fs::path documents = temp.path() / "documents";
    const fs::path config = documents / "Euro Truck Simulator 2" / "config.cfg";
    const fs::path ats = documents / "American Truck Simulator" / "config.cfg";
    ASSERT_TRUE(writeBytes(ats, kConfig));
    fs::create_directories(config.parent_path());
    const fs::path real = temp.path() / "elsewhere.cfg";
    switch (c.kind) {
      case Kind::fifo:
        ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
        break;
      case Kind::linkToDevice:
        fs::create_symlink(c.target, config);
        break;
      case Kind::linkToFile:
        ASSERT_TRUE(writeBytes(real, kConfig));
        fs::create_symlink(real, config);
        break;
    }
    ToolRun run = toolRun(temp, documents);
    ASSERT_EQ(run.error, "");
    run.options.timeout = std::chrono::seconds(20);

    const ChildResult result = runChild(run.options);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, kBanner + (c.enabled ? kEts2Enabled : "") + kAtsEnabled + kUsage);
    EXPECT_EQ(readBytes(ats), kEnabled);
    if (c.kind == Kind::linkToFile) {
      EXPECT_EQ(readBytes(real), kEnabled);
      EXPECT_TRUE(fs::is_symlink(config));
    }
    if (c.kind == Kind::fifo) {
      EXPECT_TRUE(fs::is_fifo(config));
    }
  }
}

}  // namespace
}  // namespace flightmode::test
