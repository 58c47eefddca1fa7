/*
 * Checks the steps that lead to the documents folder: where to look for the registry program, how
 * its output is collected, and how the folder is picked out of that text, as well as the choice of
 * folder on Unix systems. Environment values, program output and reads from the pipe are all
 * passed in by the tests, so no registry or child process is needed. A folder lookup returns a
 * path and an error, and success is told by the empty error, because an empty path can be a
 * success too.
 */
#include <gtest/gtest.h>

#include "documents_folder.h"

namespace flightmode {
namespace {

// What the registry tool prints, with the data spliced in.
std::string regOutput(const std::string& data) {
  // The data is followed by two line ends and preceded by spaces, so each case built on this also
  // checks that white space around the data is trimmed.
  return "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell "
         "Folders\r\n    Personal    REG_EXPAND_SZ    " + data + "\r\n\r\n";
}

TEST(ParseRegOutput, PicksTheDataAndExpandsTheProfile) {
  struct Case {
    const char* name;
    std::string output;
    // nullopt stands for a variable that is not set: the reference is then replaced by nothing,
    // which turns %USERPROFILE%\Documents into \Documents.
    std::optional<std::string_view> profile;
    std::string expected;
  };
  // Trimming goes by whole characters: U+200A and U+200B differ only in their last byte, 8A and
  // 8B, yet the first is removed and the second stays. Bytes that are not valid UTF-8 must come
  // through unchanged.
  const Case cases[] = {
      {"usual value", regOutput("%USERPROFILE%\\Documents"), "C:\\Users\\player", "C:\\Users\\player\\Documents"},
      {"moved folder without reference", regOutput("D:\\Docs"), "C:\\Users\\player", "D:\\Docs"},
      {"inner spaces kept", regOutput("%USERPROFILE%\\My Documents"), "C:\\Users\\player",
       "C:\\Users\\player\\My Documents"},
      {"reference twice", regOutput("%USERPROFILE%\\x\\%USERPROFILE%"), "P", "P\\x\\P"},
      {"reference in another case stays", regOutput("%UserProfile%\\Documents"), "P", "%UserProfile%\\Documents"},
      {"profile not set", regOutput("%USERPROFILE%\\Documents"), std::nullopt, "\\Documents"},
      {"marker twice: text between them", "a REG_EXPAND_SZ  D:\\One \r\n REG_EXPAND_SZ D:\\Two", "P", "D:\\One"},
      {"LF only", "Personal REG_EXPAND_SZ D:\\Docs\n", "P", "D:\\Docs"},
      {"trailing U+3000, U+00A0, U+0085",
       regOutput("D:\\Docs\xE3\x80\x80\xC2\xA0\xC2\x85"), "P", "D:\\Docs"},
      {"trailing U+200A, the last of the spaces U+2000 to U+200A", regOutput("D:\\Docs\xE2\x80\x8A"), "P", "D:\\Docs"},
      {"U+200B is not space", regOutput("D:\\Docs\xE2\x80\x8B"), "P", "D:\\Docs\xE2\x80\x8B"},
      {"invalid UTF-8 kept", regOutput("D:\\\xCE\xD2\xB5\xC4"), "P", "D:\\\xCE\xD2\xB5\xC4"},
      {"only white space is an empty success", "REG_EXPAND_SZ \r\n\t ", "P", ""},
      {"chinese profile", regOutput("%USERPROFILE%\\Documents"), "C:\\Users\\玩家", "C:\\Users\\玩家\\Documents"},
  };
  for (const Case& c : cases) {
    const DocumentsPathResult result = parseRegOutput(c.output, c.profile);
    EXPECT_EQ(result.error, "") << c.name;
    EXPECT_EQ(result.path, c.expected) << c.name;
  }
}

// The type name is matched exactly, case included: neither REG_SZ nor reg_expand_sz will do. A
// failure must leave the path empty.
TEST(ParseRegOutput, NoExpandableValueIsAFailure) {
  // Each item is spelled out as std::string because a braced list in a range-for needs a single
  // type to deduce.
  for (const std::string& output : {std::string(), std::string("ERROR: not found\r\n"),
                                   std::string("    Personal    REG_SZ    D:\\Docs\r\n"),
                                   std::string("reg_expand_sz D:\\Docs")}) {
    const DocumentsPathResult result = parseRegOutput(output, "P");
    EXPECT_NE(result.error, "") << output;
    EXPECT_EQ(result.path, "") << output;
  }
}

TEST(ProgramCandidates, FollowsPathThenPathextOrderAndSkipsRelativeEntries) {
  // Three of the six entries are absolute folders, and each is paired with both extensions before
  // the next folder's turn, which gives six paths. Quotes and a final backslash are taken off the
  // folder, and extensions come out in lower case.
  EXPECT_EQ(programCandidates("reg", "C:\\a;;relative;.;\"C:\\with space\";\\\\srv\\s\\bin\\", ".EXE;.Bat"),
            (std::vector<std::string>{"C:\\a\\reg.exe", "C:\\a\\reg.bat", "C:\\with space\\reg.exe",
                                      "C:\\with space\\reg.bat", "\\\\srv\\s\\bin\\reg.exe",
                                      "\\\\srv\\s\\bin\\reg.bat"}));
  // The extensions used when PATHEXT is unset or empty, in this order.
  const std::vector<std::string> defaults = {"C:\\w\\reg.com", "C:\\w\\reg.exe", "C:\\w\\reg.bat",
                                             "C:\\w\\reg.cmd"};
  EXPECT_EQ(programCandidates("reg", "C:\\w", std::nullopt), defaults);
  EXPECT_EQ(programCandidates("reg", "C:\\w", ""), defaults);
  // An empty item is no extension and no folder: a file named plain "reg" is never run.
  EXPECT_EQ(programCandidates("reg", "C:\\w", ".COM;.EXE;"),
            (std::vector<std::string>{"C:\\w\\reg.com", "C:\\w\\reg.exe"}));
  EXPECT_EQ(programCandidates("reg", ";C:\\w;", ";;.EXE"), (std::vector<std::string>{"C:\\w\\reg.exe"}));
  // Without an absolute folder there is no candidate at all, not even one in the current folder.
  EXPECT_TRUE(programCandidates("reg", "", std::nullopt).empty());
  EXPECT_TRUE(programCandidates("reg", ";", std::nullopt).empty());
  EXPECT_TRUE(programCandidates("reg", "C:relative;bin", std::nullopt).empty());
  // Rooted at the current drive: which reg.exe runs would depend on the drive the tool started from.
  EXPECT_TRUE(programCandidates("reg", "\\tools;/tools;\\;\"\\tools\"", std::nullopt).empty());
}

TEST(UnixGameDataFolder, PrefersAnAbsoluteXdgDataHomeThenHome) {
  // The last argument selects the macOS folder, for which the first argument is ignored even when
  // it is absolute. Otherwise a relative or empty first argument counts as unset.
  EXPECT_EQ(unixGameDataFolder("/data", "/home/p", false).path, "/data");
  EXPECT_EQ(unixGameDataFolder("relative", "/home/p", false).path, "/home/p/.local/share");
  EXPECT_EQ(unixGameDataFolder("", "/home/p", false).path, "/home/p/.local/share");
  EXPECT_EQ(unixGameDataFolder(std::nullopt, "/home/p", false).path, "/home/p/.local/share");
  EXPECT_EQ(unixGameDataFolder("/data", "/Users/p", true).path, "/Users/p/Library/Application Support");
  // Unset, empty and relative home folders all fail alike, since no absolute path can be built
  // from them.
  for (const auto& home : {std::optional<std::string_view>(), std::optional<std::string_view>(""),
                           std::optional<std::string_view>("rel")}) {
    const DocumentsPathResult result = unixGameDataFolder(std::nullopt, home, false);
    EXPECT_EQ(result.path, "");
    EXPECT_NE(result.error, "");
  }
}

// A scripted reader: each step is some bytes (none: an empty write), the end, or a failure.
struct ReadStep {
  std::string bytes;
  // Only this flag marks the end. A step with no bytes and ended false is an empty write, after
  // which more may come.
  bool ended;
  std::string error;
};
ReadStep data(std::string bytes) { return {std::move(bytes), false, {}}; }
const ReadStep kEnd{{}, true, {}};
const ReadStep kFailure{{}, false, "broken"};

TEST(CollectOutput, TakesEverythingUpToTheWritersEnd) {
  const struct {
    const char* name;
    std::vector<ReadStep> steps;
    std::string output;
    bool failed;
  } cases[] = {
      {"nothing at all", {kEnd}, "", false},
      {"pieces", {data("REG_"), data("EXPAND_SZ"), kEnd}, "REG_EXPAND_SZ", false},
      // A pipe's writer may make a write of no bytes; what it writes after must still count.
      {"an empty write in the middle", {data("a"), data(""), data(""), data("b"), kEnd}, "ab", false},
      {"an empty write first", {data(""), data("D:\\Docs"), kEnd}, "D:\\Docs", false},
      {"a failed read", {data("a"), kFailure}, "", true},
  };
  for (const auto& c : cases) {
    // Counts the steps handed out; the reader below advances it through its reference capture.
    std::size_t next = 0;
    const CapturedOutput captured = collectOutput([&](char* buffer, std::size_t size) {
      // A read too many gets an error here instead of an index past the end of the script.
      if (next == c.steps.size()) return OutputRead{0, false, "read past the end"};
      const ReadStep& step = c.steps[next++];
      EXPECT_LE(step.bytes.size(), size);
      // Copies no more than the buffer holds, so a buffer too small is reported by the line above
      // and not overrun.
      step.bytes.copy(buffer, size);
      return OutputRead{step.bytes.size(), step.ended, step.error};
    });
    // Catches a collector that stops early: ending at the first empty write of "an empty write in
    // the middle" would leave this at 2 of 5 steps.
    EXPECT_EQ(next, c.steps.size()) << c.name;
    EXPECT_EQ(captured.error.empty(), !c.failed) << c.name << ": " << captured.error;
    // After a failed read only the error counts; what the output holds by then is not checked.
    if (!c.failed) {
      EXPECT_EQ(captured.output, c.output) << c.name;
    }
  }
}

}  // namespace
}  // namespace flightmode
