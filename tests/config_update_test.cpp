#include "config_update.h"

#include <gtest/gtest.h>

#include "support/same_bytes.h"
#include "support/temp_folder_test.h"
#include "support/tool_run.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace flightmode {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::utf8;
using test::writeBytes;

const std::string kDev = "uset g_developer \"1\"";
const std::string kCon = "uset g_console \"1\"";

using ConfigFileTest = test::TempFolderTest;

struct EditCase {
  const char* name;
  std::string before;
  std::string after;
};

// Each case goes through the real file: read, edit, rewrite, and the bytes compared.
const EditCase kEditCases[] = {
    {"empty file", "", kDev + "\n" + kCon},
    {"CR LF lines, console line replaced in place, developer appended",
     "a\r\nuset g_console \"0\"\r\nb\r\n", "a\n" + kCon + "\nb\n" + kDev},
    {"both present", "x\nuset g_developer \"0\"\nuset g_console \"0\"\ny", "x\n" + kDev + "\n" + kCon + "\ny"},
    {"leading spaces go with the line", "   uset g_developer \"0\"\n" + kCon, kDev + "\n" + kCon},
    {"longer name matches by containment", "uset g_developer_mode \"0\"\n" + kCon, kDev + "\n" + kCon},
    {"capitals do not match", "USET G_DEVELOPER \"0\"\n" + kCon, "USET G_DEVELOPER \"0\"\n" + kCon + "\n" + kDev},
    {"every matching line replaced, none appended",
     "uset g_developer \"0\"\nmid\nuset g_developer \"2\"\nuset g_console \"0\"\nuset g_console \"9\"",
     kDev + "\nmid\n" + kDev + "\n" + kCon + "\n" + kCon},
    {"a line with both texts is a developer line",
     "uset g_developer uset g_console", kDev + "\n" + kCon},
    {"a line with both texts, console line elsewhere",
     "uset g_console \"0\" uset g_developer\nuset g_console \"0\"", kDev + "\n" + kCon},
    {"no final line end: last line kept", "a\nb", "a\nb\n" + kDev + "\n" + kCon},
    {"final line end dropped", "a\nb\n", "a\nb\n" + kDev + "\n" + kCon},
    {"last line CR without LF loses the CR", "a\nb\r", "a\nb\n" + kDev + "\n" + kCon},
    {"lone CR is an empty line", "\r", "\n" + kDev + "\n" + kCon},
    {"only CRs: inner CRs stay in the line", "\r\r\r", "\r\r\n" + kDev + "\n" + kCon},
    {"inner CR stays", "a\rb\r\nc", "a\rb\nc\n" + kDev + "\n" + kCon},
    {"CR CR LF keeps one CR", "a\r\r\n" + kDev + "\n" + kCon, "a\r\n" + kDev + "\n" + kCon},
    {"empty last line and nothing appended keeps a final LF", kDev + "\n" + kCon + "\n\n",
     kDev + "\n" + kCon + "\n"},
    {"CRs kept in a line before an empty last line", kDev + "\n" + kCon + "\nx\r\r\r\n\n",
     kDev + "\n" + kCon + "\nx\r\r\n"},
    {"byte-order mark stays at the start", "\xEF\xBB\xBF# prism3d\r\nuset g_console \"0\"\r\n",
     "\xEF\xBB\xBF# prism3d\n" + kCon + "\n" + kDev},
    {"binary bytes and NULs pass through", std::string("\x00\xFF\x01\n\x80 z", 7),
     std::string("\x00\xFF\x01\n\x80 z\n", 8) + kDev + "\n" + kCon},
    {"longest allowed line", std::string(65535, 'x') + "\n", std::string(65535, 'x') + "\n" + kDev + "\n" + kCon},
    {"longest allowed line counts its CR", std::string(65534, 'x') + "\r\n",
     std::string(65534, 'x') + "\n" + kDev + "\n" + kCon},
    {"longest allowed last line, no LF after it", "a\n" + std::string(65535, 'x'),
     "a\n" + std::string(65535, 'x') + "\n" + kDev + "\n" + kCon},
    {"longest allowed last line ending in a CR", std::string(65534, 'x') + "\r",
     std::string(65534, 'x') + "\n" + kDev + "\n" + kCon},
    {"an empty line, then the longest allowed line", "\n" + std::string(65535, 'x'),
     "\n" + std::string(65535, 'x') + "\n" + kDev + "\n" + kCon},
    // A 'u' that could start a setting text, in the same 8-byte word as the real one.
    {"a line ending in u right before the developer line", "u\r\nuset g_developer \"0\"\r\nuset g_lang \"en\"",
     "u\n" + kDev + "\nuset g_lang \"en\"\n" + kCon},
};

TEST_F(ConfigFileTest, FlushEditRewritesTheFileByTheRules) {
  for (const EditCase& c : kEditCases) {
    const fs::path file = dir_ / "config.cfg";
    writeBytes(file, c.before);
    const FlushResult result = flushEdit(utf8(file));
    EXPECT_TRUE(result.ok) << c.name << ": " << result.error;
    EXPECT_EQ(readBytes(file), c.after) << c.name;
  }
}

// The search tests several places at once and compares the likely ones in full: a 'u' a few bytes
// before a setting text may look likely and is not it, and the real one must still be found,
// at every alignment, in the same 8-byte word and past its end.
TEST_F(ConfigFileTest, AUBeforeASettingTextIsLookedPast) {
  const fs::path file = dir_ / "config.cfg";
  const std::string trailer = "\r\nuset r_fov \"60\"\r\nuset r_mode \"3\"\r\n";
  const std::string trailerAfter = "\nuset r_fov \"60\"\nuset r_mode \"3\"";
  int cases = 0;
  for (const bool developer : {true, false}) {
    const std::string setting = developer ? "uset g_developer \"0\"" : "uset g_console \"0\"";
    const std::string& line = developer ? kDev : kCon;
    const std::string& appended = developer ? kCon : kDev;
    for (std::size_t pad = 0; pad < 8; ++pad) {
      for (std::size_t distance = 1; distance <= 16; ++distance) {
        for (const bool ownLine : {true, false}) {
          // The 'u' ends the line before, or starts the setting's own line some spaces before it.
          const bool split = ownLine && distance >= 2;
          const std::string gap = split ? "\n" + std::string(distance - 2, ' ') : std::string(distance - 1, ' ');
          const std::string before = std::string(pad, 'a') + "u" + gap + setting + trailer;
          const std::string after =
              (split ? std::string(pad, 'a') + "u\n" : "") + line + trailerAfter + "\n" + appended;
          writeBytes(file, before);
          const FlushResult result = flushEdit(utf8(file));
          EXPECT_TRUE(result.ok) << result.error;
          EXPECT_EQ(readBytes(file), after) << "before: " << before;
          ++cases;
          if (HasFailure()) return;
        }
      }
    }
  }
  EXPECT_EQ(cases, 512);
}

TEST_F(ConfigFileTest, RunningAgainChangesOnlyWhatTheLineRulesAllow) {
  for (const EditCase& c : kEditCases) {
    const fs::path file = dir_ / "config.cfg";
    writeBytes(file, c.after);
    ASSERT_TRUE(flushEdit(utf8(file)).ok) << c.name;
    const std::string second = readBytes(file).value_or("<unreadable>");
    // The two exceptions: a CR before a LF is read as part of the line end, and a final LF
    // (from an empty last line) is dropped.
    std::string expected = c.after;
    for (std::size_t pos = 0; (pos = expected.find("\r\n", pos)) != std::string::npos; ++pos) {
      expected.erase(pos, 1);
    }
    if (!expected.empty() && expected.back() == '\n') {
      expected.pop_back();
    } else if (!expected.empty() && expected.back() == '\r') {
      expected.pop_back();
    }
    EXPECT_EQ(second, expected) << c.name;
  }
}

TEST_F(ConfigFileTest, RefusedFilesAreLeftExactlyAsTheyWere) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a line of 65,536 bytes", "a\n" + std::string(65536, 'x') + "\nb"},
      {"a line of 65,535 bytes and its CR", std::string(65535, 'x') + "\r\n"},
      {"a last line of 65,536 bytes without LF", "uset g_console\n" + std::string(65536, 'y')},
      {"a last line of 65,535 bytes and a CR, without LF", std::string(65535, 'y') + "\r"},
  };
  for (const auto& c : cases) {
    const fs::path file = dir_ / "config.cfg";
    writeBytes(file, c.bytes);
    const FlushResult result = flushEdit(utf8(file));
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_NE(result.error, "") << c.name;
    EXPECT_EQ(readBytes(file), c.bytes) << c.name;
  }
}

TEST_F(ConfigFileTest, MissingFilesAreNeverCreated) {
  const fs::path file = dir_ / "config.cfg";
  EXPECT_FALSE(isFile(utf8(file)));
  EXPECT_FALSE(flushEdit(utf8(file)).ok);
  EXPECT_NE(writeFile(utf8(file), "x"), "");
  EXPECT_NE(readFile(utf8(file)).error, "");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ConfigFileTest, IsFileTellsFilesFromFoldersAndBadPaths) {
  const fs::path file = dir_ / "配置 file.cfg";
  writeBytes(file, "x");
  fs::create_directories(dir_ / "config.cfg");
  EXPECT_TRUE(isFile(utf8(file)));
  EXPECT_FALSE(isFile(utf8(dir_ / "config.cfg")));
  EXPECT_FALSE(isFile(utf8(dir_ / "absent.cfg")));
  EXPECT_FALSE(isFile(""));
  // A NUL would cut the path short: the check must fail rather than look at another file.
  EXPECT_FALSE(isFile(utf8(file) + std::string("\0.cfg", 5)));
  EXPECT_FALSE(isFile(utf8(file).substr(0, utf8(file).size()) + std::string(1, '\0')));
  EXPECT_FALSE(flushEdit(utf8(file) + std::string(1, '\0')).ok);
  EXPECT_EQ(readBytes(file), "x");
}

TEST_F(ConfigFileTest, IsFileFollowsLinks) {
  writeBytes(dir_ / "real.cfg", "x");
  fs::create_directories(dir_ / "folder");
  std::error_code ec;
  fs::create_symlink(dir_ / "real.cfg", dir_ / "to-file.cfg", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_directory_symlink(dir_ / "folder", dir_ / "to-folder.cfg", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_symlink(dir_ / "absent.cfg", dir_ / "dangling.cfg", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(isFile(utf8(dir_ / "to-file.cfg")));
  EXPECT_FALSE(isFile(utf8(dir_ / "to-folder.cfg")));
  EXPECT_FALSE(isFile(utf8(dir_ / "dangling.cfg")));
  // The edit goes through the link to the file it names.
  ASSERT_TRUE(flushEdit(utf8(dir_ / "to-file.cfg")).ok);
  EXPECT_EQ(readBytes(dir_ / "real.cfg"), "x\n" + kDev + "\n" + kCon);
  EXPECT_TRUE(fs::is_symlink(dir_ / "to-file.cfg"));
}

TEST_F(ConfigFileTest, WriteFileReplacesTheWholeContent) {
  const fs::path file = dir_ / "config.cfg";
  writeBytes(file, std::string(10000, 'o'));
  EXPECT_EQ(writeFile(utf8(file), "short"), "");
  EXPECT_EQ(readBytes(file), "short");
}

// Another program may write the file between the size check and the read: the whole grown
// content is read and edited, whatever the buffer it was first read into could hold.
TEST_F(ConfigFileTest, AFileThatGrowsWhileItIsReadIsEditedWhole) {
  const fs::path file = dir_ / "config.cfg";
  const std::string start = "uset g_developer \"0\"\r\nuset g_lang \"zh_cn\"\r\n";
  std::string grown;
  for (int i = 0; grown.size() < 20000; ++i) grown += "uset r_setting_" + std::to_string(i) + " \"1\"\r\n";
  grown += "uset g_console \"0\"\r\nuset r_last \"1\"\r\n";
  writeBytes(file, start);

  const RewriteCalls real = systemCalls();
  RewriteCalls calls = real;
  // Fresh memory holds a pattern, so a buffer that lost what was read cannot pass by luck.
  calls.allocate = [&](std::uint64_t size) {
    std::unique_ptr<char[]> memory = real.allocate(size);
    if (memory) std::memset(memory.get(), '#', static_cast<std::size_t>(size));
    return memory;
  };
  // Grows the file through the open handle itself: on Windows nobody else may write it now.
  int reads = 0;
  std::string growError;
  calls.read = [&](File& opened, char* buffer, std::size_t size) {
    if (++reads == 1) {
      growError = real.seek(opened, start.size());
      if (growError.empty()) growError = real.write(opened, grown);
      if (growError.empty()) growError = real.seek(opened, 0);
    }
    return real.read(opened, buffer, size);
  };

  const FlushResult result = flushEdit(utf8(file), calls);
  ASSERT_EQ(growError, "");
  ASSERT_TRUE(result.ok) << result.error;
  const std::string whole = start + grown;
  SplitResult split = splitLines(whole);
  const std::string expected = editcfg(split.lines);
  EXPECT_TRUE(test::sameBytes(readBytes(file), expected));
  // The first buffer holds 4 KiB: the read must have gone on well past it.
  EXPECT_GT(reads, 2);
}

TEST_F(ConfigFileTest, AFileOfSeveralHundredMegabytesIsUpdatedExactly) {
  // Config-like CR LF lines with the settings in the middle: every byte must come back in place.
  const std::string line = "uset r_some_setting_name \"0.5\"\r\n";
  const std::size_t count = (300u << 20) / line.size();
  std::string before;
  before.reserve(count * line.size() + 64);
  std::string expected;
  expected.reserve(count * (line.size() - 1) + 64);
  for (std::size_t i = 0; i < count; ++i) {
    if (i == count / 2) {
      before += "uset g_developer \"0\"\r\n";
      expected += kDev + "\n";
    }
    before += line;
    expected.append(line, 0, line.size() - 2).append("\n");
  }
  expected += kCon;
  const fs::path file = dir_ / "config.cfg";
  writeBytes(file, before);
  before = std::string();
  const FlushResult result = flushEdit(utf8(file));
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(test::sameBytes(readBytes(file), expected));
}

// Wine does not enforce MAX_PATH, so under Wine this shows only that deep folders work end to
// end; SystemPath.UsesTheLongFormPastMaxPathOnly shows that the long form reaches the system.
TEST_F(ConfigFileTest, DeepFoldersPastMaxPathWork) {
  fs::path deep = dir_;
  for (int i = 0; i < 12; ++i) deep /= std::string(30, static_cast<char>('a' + i));
  ASSERT_GT(utf8(deep).size(), 300u);
  std::error_code ec;
  fs::create_directories(deep, ec);
  ASSERT_FALSE(ec) << ec.message();
  const fs::path file = deep / "config.cfg";
  { std::ofstream(file, std::ios::binary) << "x\r\n"; }
  ASSERT_TRUE(isFile(utf8(file)));
  ASSERT_TRUE(flushEdit(utf8(file)).ok);
  EXPECT_EQ(readBytes(file), "x\n" + kDev + "\n" + kCon);
  // The runtime's recursive removal gives up past MAX_PATH on Windows: take the chain down by hand.
  fs::remove(file, ec);
  for (fs::path level = deep; level != dir_; level = level.parent_path()) fs::remove(level, ec);
}

TEST(ReadFileLines, MatchTheSplitOfTheBytes) {
  const std::string bytes = "one\r\ntwo\n\nthree\r";
  const SplitResult split = splitLines(bytes);
  ASSERT_EQ(split.error, "");
  EXPECT_EQ(split.lines, (std::vector<std::string_view>{"one", "two", "", "three"}));
  EXPECT_TRUE(splitLines("").lines.empty());
  EXPECT_EQ(splitLines("\n").lines, (std::vector<std::string_view>{""}));
}

TEST(EditCfg, AppendsDeveloperBeforeConsoleAndChangesTheList) {
  std::vector<std::string_view> lines = {"a"};
  EXPECT_EQ(editcfg(lines), "a\n" + kDev + "\n" + kCon);
  EXPECT_EQ(lines, (std::vector<std::string_view>{"a", kDev, kCon}));
}

}  // namespace
}  // namespace flightmode
