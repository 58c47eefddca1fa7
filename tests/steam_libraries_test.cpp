/*
 * Checks that a Steam library list yields its absolute library paths or nothing at all, first on
 * text held in memory and then on a file read through a scripted read function. The parser tests
 * look at the paths, at the error and at the limit on libraries in turn, since empty paths alone
 * do not tell a refused list from one that names no library. Many cases are cut from, added to or
 * padded from kSteamDeckList, so a change to that text moves the offsets they use.
 */
#include "steam_libraries.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/tool_run.h"

namespace flightmode {
namespace {

// As Steam writes it: the home library, an SD card, and each library's apps.
const std::string kSteamDeckList = R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/deck/.local/share/Steam"
		"label"		""
		"contentid"		"4273467289361812137"
		"apps"
		{
			"228980"		"286420665"
			"227300"		"8710340116"
		}
	}
	"1"
	{
		"path"		"/run/media/mmcblk0p1"
		"label"		""
		"apps"
		{
			"270880"		"9154332040"
		}
	}
}
)";

// Builds depth blocks, each inside the one before, with no path in them: nested(2) is "k" { "k" {
// } } and a space. Such text is well formed at any depth, so only the depth limit can make the
// parser refuse it.
std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "\"k\" { ";
  for (std::size_t i = 0; i < depth; ++i) text += "} ";
  return text;
}

// Compares whole vectors, so the order of the paths and the dropping of duplicates count as well
// as the paths themselves.
TEST(ParseLibraryFolders, TakesEachLibrarysAbsolutePath) {
  using Paths = std::vector<std::string>;
  // An empty expected list covers both refused text and text without a library;
  // SaysWhyTextIsRefused tells the two apart. The cut at 60 bytes falls inside the first path,
  // whose opening quote is byte 38. The case at the cap is padded with spaces to exactly
  // kMaxLibraryFoldersSize, while the next one is over it by the length of the list.
  const struct {
    const char* name;
    // A std::string rather than a C string, because one case holds a NUL byte that has to reach
    // the parser.
    std::string text;
    Paths expected;
  } cases[] = {
      {"a Steam Deck's list", kSteamDeckList, {"/home/deck/.local/share/Steam", "/run/media/mmcblk0p1"}},
      {"a byte order mark, comments, CRLF and bare tokens",
       "\xEF\xBB\xBF// made by hand\r\nlibraryfolders\r\n{\r\n  0 { path /mnt/games // mine\r\n }\r\n}\r\n",
       {"/mnt/games"}},
      {"escapes undone", R"("l" { "0" { "path" "/mnt/a \"b\" \\c" } })", {"/mnt/a \"b\" \\c"}},
      {"tab and newline escapes", R"("l" { "0" { "path" "/mnt/a\tb\nc" } })", {"/mnt/a\tb\nc"}},
      {"a byte order mark before a quoted name", "\xEF\xBB\xBF\"l\" { \"0\" { \"path\" \"/a\" } }", {"/a"}},
      {"a library commented out", "\"l\" { \"0\" { // \"path\" \"/old\"\n \"path\" \"/new\" } }", {"/new"}},
      {"bare tokens touching braces", "l{0{path /a}}", {"/a"}},
      {"a bare name touching a quote", "l { 0 { path\"/run/media/mmcblk0p1\" } }", {"/run/media/mmcblk0p1"}},
      {"an unknown escape keeps its backslash", R"("l" { "0" { "path" "/mnt/a\x" } })", {"/mnt/a\\x"}},
      {"spaces and Chinese", R"("l" { "0" { "path" "/run/media/deck/我的 游戏" } })", {"/run/media/deck/我的 游戏"}},
      {"the key in any case", R"("l" { "0" { "PATH" "/a" } })", {"/a"}},
      {"a library listed twice is kept once", R"("l" { "0" { "path" "/a" } "1" { "path" "/a" } })", {"/a"}},
      {"a relative path is left out, the rest kept", R"("l" { "0" { "path" "games" } "1" { "path" "/b" } })",
       {"/b"}},
      {"a path outside a library's block is not a library",
       R"("path" "/top" "l" { "path" "/one" "0" { "apps" { "path" "/deep" } } })", {}},
      {"an older list with bare numbered values", R"("libraryfolders" { "1" "/media/old" })", {}},
      {"empty", "", {}},
      {"cut short in a quote", kSteamDeckList.substr(0, 60), {}},
      {"cut short in a block", kSteamDeckList.substr(0, kSteamDeckList.size() - 3), {}},
      {"a block closed too often", kSteamDeckList + "}", {}},
      {"a name without a value", R"("l" { "0" { "path" } })", {}},
      {"a block without a name", R"({ "0" { "path" "/a" } })", {}},
      {"a NUL byte", std::string(R"("l" { "0" { "path" "/a)") + '\0' + R"(" } })", {}},
      {"binary", std::string("\x7f" "ELF\x02\x01\x01\xff\xfe{{\"", 13), {}},
      {"nested as deep as allowed", nested(kMaxLibraryFoldersDepth), {}},
      {"nested deeper", nested(kMaxLibraryFoldersDepth + 1) + R"("l" { "0" { "path" "/a" } })", {}},
      {"nested far deeper", nested(100000), {}},
      {"as large as the cap", kSteamDeckList + std::string(kMaxLibraryFoldersSize - kSteamDeckList.size(), ' '),
       {"/home/deck/.local/share/Steam", "/run/media/mmcblk0p1"}},
      {"larger than the cap", kSteamDeckList + std::string(kMaxLibraryFoldersSize, ' '), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LibraryFoldersResult result = parseLibraryFolders(c.text);
    EXPECT_EQ(result.paths, c.expected);
  }
}

// Text at the depth limit has no paths but also no error, so a caller can tell "no libraries" from
// "not readable as a list".
TEST(ParseLibraryFolders, SaysWhyTextIsRefused) {
  EXPECT_EQ(parseLibraryFolders(kSteamDeckList).error, "");
  EXPECT_EQ(parseLibraryFolders(nested(kMaxLibraryFoldersDepth)).error, "");
  // The case with a NUL gives its length, 7, because a string made from the bare literal would end
  // before the NUL and test only an unclosed block.
  for (const std::string& bad : {kSteamDeckList.substr(0, 60), nested(kMaxLibraryFoldersDepth + 1),
                                 kSteamDeckList + "}", std::string("\"l\" {\0}", 7),
                                 kSteamDeckList + "\"x\"",  // ends after a name
                                 std::string(R"("l" { "0" { "path" "/a" "x" } "y" })"),  // closed after a name
                                 std::string(R"("l" "unclosed)"),
                                 std::string(R"("l" { /)"),      // ends in half a comment mark
                                 std::string(R"("l" "a\)")}) {  // ends inside an escape
    // Read from a buffer of exactly its size, so that the asan build sees a read past the end.
    const std::vector<char> exact(bad.begin(), bad.end());
    // The view has no terminator after its last byte, so the parser has to go by the size alone.
    // The message shows 40 bytes at most, as the nested text can be long.
    EXPECT_NE(parseLibraryFolders(std::string_view(exact.data(), exact.size())).error, "") << bad.substr(0, 40);
  }
}

// One growing text tests both sides of the limit: exactly kMaxSteamLibraries are all returned, and
// one more empties the result instead of cutting it to the limit.
TEST(ParseLibraryFolders, RefusesMoreLibrariesThanSteamAllows) {
  std::string text = "\"l\" {";
  // The <= is deliberate: the loop adds kMaxSteamLibraries + 1 libraries, the last being the one
  // too many. Each has its own path, since duplicates are kept once and would not add to the
  // count.
  for (std::size_t i = 0; i <= kMaxSteamLibraries; ++i) {
    const std::string path = "/lib" + std::to_string(i);
    text += " \"" + std::to_string(i) + "\" { \"path\" \"" + path + "\" }";
    // Here the text holds exactly the allowed number. The closing brace goes on a temporary copy,
    // so the loop can go on adding to the open block.
    if (i + 1 == kMaxSteamLibraries) {
      EXPECT_EQ(parseLibraryFolders(text + " }").paths.size(), kMaxSteamLibraries);
    }
  }
  EXPECT_TRUE(parseLibraryFolders(text + " }").paths.empty());
}

// The list read through reads that each give at most the bytes asked, or fail: a list a read
// fails on part-way is refused whole, never used as far as it was read.
TEST(ReadLibraryFolders, TakesTheWholeListOrNothing) {
  const std::string eio = "read: Input/output error";
  const struct {
    const char* name;
    // A first read of 200 bytes covers the whole block of library "0" and just opens that of "1",
    // so a reader that kept what it had would return a usable path. The full size followed by a
    // failure covers the read that would have found the end of the file.
    std::vector<std::size_t> reads;  // the bytes each read may give, in order; then the file's end
    std::string failure;             // what the read after those fails with; empty: none fails
  } cases[] = {
      {"in one read", {kSteamDeckList.size()}, ""},
      {"in pieces", {1, 100, 16384}, ""},
      {"cut by EIO after the first library", {200}, eio},
      {"cut by EIO at the end", {kSteamDeckList.size()}, eio},
      {"failing at once", {}, eio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    ASSERT_EQ(temp.error(), "");
    const test::fs::path list = temp.path() / "libraryfolders.vdf";
    ASSERT_TRUE(test::writeBytes(list, kSteamDeckList));
    // Counts the scripted reads used so far; the lambda changes it by reference, and it starts at
    // 0 again for each case.
    std::size_t taken = 0;
    const auto read = [&](File& file, char* buffer, std::size_t size) {
      // With the script used up, a case without a failure reads on normally to the end of the
      // file, and the others fail on this call. With no reads listed, that is the first call.
      if (taken == c.reads.size()) return c.failure.empty() ? readSome(file, buffer, size) : ReadResult{0, c.failure};
      // The smaller of the two sizes keeps a scripted 16384 from going past the buffer the reader
      // offered.
      return readSome(file, buffer, std::min(size, c.reads[taken++]));
    };
    const LibraryListText got = readLibraryFolders(test::utf8(list), read);
    EXPECT_EQ(got.error, c.failure);
    // On a failure the text must be empty even when all its bytes had arrived.
    EXPECT_EQ(got.text, c.failure.empty() ? kSteamDeckList : "");
  }
}

}  // namespace
}  // namespace flightmode
