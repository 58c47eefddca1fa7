// flushEdit streams the new content to the file without listing the lines; editcfg and
// joinLines on the split lines are the plain statement of the same rules. Both must agree on
// every input, including the stretches where the write buffer fills and long LF-only runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "config_update.h"
#include "support/same_bytes.h"
#include "support/temp_folder_test.h"
#include "support/tool_run.h"

namespace flightmode {
namespace {

namespace fs = std::filesystem;
using test::readBytes;
using test::sameBytes;
using test::writeBytes;

// Each test's file lives in a fresh folder of its own, made with an exclusive create.
using FlushEditEquivalence = test::TempFolderTest;

// What the file must hold after flushEdit, or nullopt when the file must be refused.
std::optional<std::string> expectedAfterEdit(const std::string& before) {
  SplitResult split = splitLines(before);
  if (!split.error.empty()) return std::nullopt;
  return editcfg(split.lines);
}

// Random files built from the pieces that matter to the rules and to the search; every so often
// a piece is repeated into a run long enough to cross the write buffer or the line length limit.
std::string randomConfig(std::mt19937& random) {
  static const std::string kPieces[] = {
      "uset g_developer \"0\"", "uset g_console \"0\"", "uset g_developer", "uset g_console",
      "uset g_develope", "uset g_consol", "uset r_fov \"60\"", "\r", "\n", "\r\n", "\r\r\n",
      "\n\n", "x", " ", "\xEF\xBB\xBF", std::string(1, '\0'), "uset g_console uset g_developer",
      // What the search may take for a setting's start or end, to sit close before real ones.
      "u", "u", "uu", "us", "uset", "uset g_", "uset g_d", "uset g_c", "e", "r", "ue", "ur",
  };
  std::string text;
  const int pieces = std::uniform_int_distribution<int>(0, 40)(random);
  for (int i = 0; i < pieces; ++i) {
    const std::string& piece = kPieces[random() % std::size(kPieces)];
    const std::size_t repeat = random() % 50 == 0 ? 1 + random() % 40000 : 1;
    for (std::size_t r = 0; r < repeat; ++r) text += piece;
  }
  return text;
}

TEST_F(FlushEditEquivalence, MatchesEditcfgOnRandomFiles) {
  const fs::path file = dir_ / "config.cfg";
  std::mt19937 random(20240601);  // fixed: a failure must reproduce
  // Enough for every rule to meet every other; each case is a real file write, slow under Wine.
  constexpr int kCases = 1200;
  int refused = 0;
  for (int i = 0; i < kCases; ++i) {
    const std::string before = randomConfig(random);
    writeBytes(file, before);
    const std::optional<std::string> expected = expectedAfterEdit(before);
    const FlushResult result = flushEdit(file.string());
    const std::optional<std::string> after = readBytes(file);
    if (!expected) {
      ++refused;
      EXPECT_FALSE(result.ok) << "case " << i;
      // Refused while reading, so the length it names may be only what was read by then.
      EXPECT_NE(result.error.find("is too long"), std::string::npos) << "case " << i << ": " << result.error;
      EXPECT_TRUE(sameBytes(after, before)) << "case " << i;
    } else {
      EXPECT_TRUE(result.ok) << "case " << i << ": " << result.error;
      EXPECT_TRUE(sameBytes(after, *expected)) << "case " << i << ", " << before.size() << " bytes";
    }
    if (HasFailure()) break;
  }
  // Both kinds of outcome must have been tried, or the comparison proved little.
  EXPECT_GT(refused, kCases / 20);
  EXPECT_LT(refused, kCases / 2);
}

TEST_F(FlushEditEquivalence, MatchesEditcfgOnBigConfigs) {
  const fs::path file = dir_ / "config.cfg";
  for (const char* lineEnd : {"\r\n", "\n"}) {
    std::string before;
    for (int i = 0; i < 60000; ++i) {
      before += "uset g_setting_" + std::to_string(i) + " \"" + std::to_string(i % 7) + "\"" + lineEnd;
      if (i == 30000) before += std::string("uset g_console \"0\"") + lineEnd;
      if (i == 45000) before += std::string("uset g_developer \"0\"") + lineEnd;
    }
    writeBytes(file, before);
    ASSERT_TRUE(flushEdit(file.string()).ok) << lineEnd;
    EXPECT_TRUE(sameBytes(readBytes(file), *expectedAfterEdit(before))) << (lineEnd[0] == '\r' ? "CR LF" : "LF");
  }
}

}  // namespace
}  // namespace flightmode
