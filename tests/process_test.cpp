// The built tool run as a player's machine runs it: exact output bytes and the game files'
// exact bytes afterwards.
#include <gtest/gtest.h>

#include <fstream>

#include "support/tool_messages.h"
#include "support/tool_run.h"

namespace flightmode::test {
namespace {

const std::string kEts2Config =
    "SiiNunit\r\n{\r\nuset g_developer \"0\"\r\nuset g_lang \"zh_cn\"\r\nuset g_console \"0\"\r\n}\r\n";
const std::string kEts2ConfigAfter =
    "SiiNunit\n{\nuset g_developer \"1\"\nuset g_lang \"zh_cn\"\nuset g_console \"1\"\n}";
const std::string kAtsConfig = "uset g_console \"0\"\nuset r_fullscreen \"1\"\n";
const std::string kAtsConfigAfter = "uset g_console \"1\"\nuset r_fullscreen \"1\"\nuset g_developer \"1\"";

// unwritableFile: another program keeps it from being written; fileBeingWritten: another program
// has it open and mapped for writing, sharing reads and writes (where locks are advisory, the
// same block as unwritableFile).
enum class Entry { none, file, folder, unwritableFile, fileBeingWritten, hugeSparseFile };

// Far more than the machine's memory, and one line: there is nothing to switch on in it.
constexpr std::uintmax_t kHugeSize = std::uintmax_t{512} << 30;

struct GameSetup {
  Entry entry = Entry::none;
  std::string before;  // for a file
  std::string after;   // for a file: its bytes once the tool is done
};

fs::path configOf(const fs::path& documents, const char* game) {
  return documents / game / "config.cfg";
}

struct Case {
  const char* name;
  GameSetup ets2;
  GameSetup ats;
  std::string expected;
  std::vector<std::string> arguments = {};
  std::string input = "";
  bool holdInput = false;  // stdin stays open after `input` until the tool has ended or waited
};

void runCase(const Case& c) {
  SCOPED_TRACE(c.name);
  TempDir temp;
  ASSERT_EQ(temp.error(), "");
  const fs::path documents = temp.path() / "documents";
  ASSERT_TRUE(writeBytes(documents / "unrelated.txt", "x"));
  ToolRun run = toolRun(temp, documents);
  ASSERT_EQ(run.error, "");
  run.options.arguments = c.arguments;
  run.options.input = c.input;
  if (c.holdInput) {
    run.options.holdInputUntil = kUsage;
    // Time enough to end on a slow machine; it is only spent by a tool that keeps waiting.
    run.options.holdInputFor = std::chrono::seconds(10);
  }

  std::vector<WriteBlock> blocks;
  const std::pair<const GameSetup*, fs::path> games[] = {
      {&c.ets2, configOf(documents, "Euro Truck Simulator 2")},
      {&c.ats, configOf(documents, "American Truck Simulator")},
  };
  for (const auto& [setup, config] : games) {
    if (setup->entry == Entry::folder) {
      ASSERT_TRUE(fs::create_directories(config / "inner"));
    } else if (setup->entry == Entry::hugeSparseFile) {
      ASSERT_TRUE(makeSparseFile(config, kHugeSize));
    } else if (setup->entry != Entry::none) {
      ASSERT_TRUE(writeBytes(config, setup->before));
    }
  }
  for (const auto& [setup, config] : games) {
    if (setup->entry == Entry::unwritableFile || setup->entry == Entry::fileBeingWritten) {
      blocks.push_back(blockWrites(config, temp, run.options,
                                   setup->entry == Entry::fileBeingWritten ? Holder::writer : Holder::reader));
      ASSERT_EQ(blocks.back().error, "");
    }
  }

  const ChildResult result = runChild(run.options);
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, c.expected);
  EXPECT_EQ(result.errorOutput, "");
  EXPECT_FALSE(result.runningWhenInputEnded) << "the tool went on reading after the line";
  blocks.clear();

  for (const auto& [setup, config] : games) {
    SCOPED_TRACE(utf8(config));
    switch (setup->entry) {
      case Entry::none:
        EXPECT_FALSE(fs::exists(config.parent_path()));
        break;
      case Entry::folder:
        EXPECT_TRUE(fs::is_directory(config / "inner"));
        break;
      case Entry::file:
      case Entry::unwritableFile:
      case Entry::fileBeingWritten:
        EXPECT_EQ(readBytes(config), setup->after);
        break;
      case Entry::hugeSparseFile: {
        EXPECT_EQ(fs::file_size(config), kHugeSize);
        std::ifstream stream(config, std::ios::binary);
        std::string start(4096, 'x');
        stream.read(start.data(), static_cast<std::streamsize>(start.size()));
        EXPECT_EQ(start, std::string(4096, '\0'));
        break;
      }
    }
  }
}

TEST(ToolProcess, HandlesEachGameFileFoundAndReportsTheRest) {
  const GameSetup ets2{Entry::file, kEts2Config, kEts2ConfigAfter};
  const GameSetup ats{Entry::file, kAtsConfig, kAtsConfigAfter};
  const Case cases[] = {
      {"neither file", {}, {}, kBanner + kEts2Missing + kAtsMissing + kUsage},
      {"only the second game's file", {}, ats, kBanner + kEts2Missing + kAtsEnabled + kUsage},
      {"both files", ets2, ats, kBanner + kEts2Enabled + kAtsEnabled + kUsage},
      {"empty file gets both lines, developer first",
       {Entry::file, "", "uset g_developer \"1\"\nuset g_console \"1\""},
       {},
       kBanner + kEts2Enabled + kAtsMissing + kUsage},
      {"a folder named config.cfg counts as missing", {Entry::folder, "", ""}, ats,
       kBanner + kEts2Missing + kAtsEnabled + kUsage},
      {"a file that cannot be opened for writing: nothing said, nothing changed",
       {Entry::unwritableFile, kEts2Config, kEts2Config}, ats, kBanner + kAtsEnabled + kUsage},
      {"the second game's file locked, the first still handled", ets2,
       {Entry::unwritableFile, kAtsConfig, kAtsConfig}, kBanner + kEts2Enabled + kUsage},
      // The file is there, though nothing can be done with it: neither message.
      {"a file another program is writing: nothing said, nothing changed",
       {Entry::fileBeingWritten, kEts2Config, kEts2Config}, ats, kBanner + kAtsEnabled + kUsage},
      {"a sparse file far larger than memory: nothing said, the other game still handled",
       {Entry::hugeSparseFile, "", ""}, ats, kBanner + kAtsEnabled + kUsage},
  };
  for (const Case& c : cases) runCase(c);
}

TEST(ToolProcess, IgnoresArgumentsAndEndsAtEnterOrEndOfInput) {
  const GameSetup ets2{Entry::file, kEts2Config, kEts2ConfigAfter};
  const std::string expected = kBanner + kEts2Enabled + kAtsMissing + kUsage;
  const Case cases[] = {
      {"stdin already at its end", ets2, {}, expected},
      {"a line on stdin", ets2, {}, expected, {}, "\n"},
      {"text and a line with more after it", ets2, {}, expected, {}, "yes\r\nmore\nand more"},
      {"arguments given", ets2, {}, expected, {"--help", "/?", "two words", ""}},
      // Input kept open after the line: a tool reading on to the end of input would still wait.
      {"a line on stdin, which stays open", ets2, {}, expected, {}, "\n", true},
      {"text and a line with more after it, stdin open", ets2, {}, expected, {}, "yes\r\nmore", true},
      {"a line longer than the read buffer, stdin open", ets2, {}, expected, {}, std::string(10000, 'y') + "\n",
       true},
  };
  for (const Case& c : cases) runCase(c);
}

// Without a reader the writes fail; the tool must still do its work and end as usual.
TEST(ToolProcess, DoesItsWorkWhenNobodyReadsItsOutput) {
  TempDir temp;
  const fs::path documents = temp.path() / "documents";
  const fs::path config = configOf(documents, "Euro Truck Simulator 2");
  ASSERT_TRUE(writeBytes(config, kEts2Config));
  ToolRun run = toolRun(temp, documents);
  ASSERT_EQ(run.error, "");
  run.options.closeOutputAtStart = true;
  const ChildResult result = runChild(run.options);
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(readBytes(config), kEts2ConfigAfter);
}

TEST(ToolProcess, WaitsAfterTheUsageUntilInputEnds) {
  TempDir temp;
  ToolRun run = toolRun(temp, temp.path() / "documents");
  ASSERT_EQ(run.error, "");
  run.options.input = "typed, but no Enter yet";
  run.options.holdInputUntil = kUsage;
  const ChildResult result = runChild(run.options);
  ASSERT_EQ(result.error, "");
  EXPECT_TRUE(result.runningWhenInputEnded);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, kBanner + kEts2Missing + kAtsMissing + kUsage);
}

}  // namespace
}  // namespace flightmode::test
