/*
 * Feeds tables of path strings to the functions that clean, join, prefix, abbreviate and move
 * paths, and compares the results with the exact text expected. The path style is an argument, so
 * one build checks both the Windows and the POSIX rules. Cleaning underlies the rest: joining
 * gives cleaned paths, the long-path prefix is for paths already clean, and a place counts as
 * inside the home folder by where its ".." steps lead. The loops print the input on failure, since
 * all rows of a table share one check.
 */
#include "path_clean.h"

#include <gtest/gtest.h>

namespace flightmode {
namespace {

// Starts with its own separator, so a folder that ends in one, such as "D:\", must not end up with
// two.
constexpr std::string_view kEts = "\\Euro Truck Simulator 2\\config.cfg";

struct CleanCase {
  const char* input;
  const char* expected;
};

TEST(CleanPath, WindowsRules) {
  // ".." takes away the name before it and stops at a root: in C:\a\b\..\..\..\c the first two
  // remove b and a, the third has nothing left to remove and is dropped. A relative path has no
  // root to stop at, so a\..\..\b keeps the second one as ..\b. Server and share together are a
  // root, which \\server\share\.. cannot leave; \\server without a share is none and shrinks to
  // \server.
  const CleanCase cases[] = {
      {"C:\\Users\\player\\Documents", "C:\\Users\\player\\Documents"},
      {"C:/Users/player/Documents/", "C:\\Users\\player\\Documents"},
      {"C:\\\\Users//player\\/Documents\\\\", "C:\\Users\\player\\Documents"},
      {"C:\\Users\\.\\player\\.", "C:\\Users\\player"},
      {".\\a\\.\\b", "a\\b"},
      {"C:\\Users\\player\\..\\other", "C:\\Users\\other"},
      {"C:\\a\\b\\..\\..\\..\\c", "C:\\c"},
      {"\\..\\a", "\\a"},
      {"..\\a", "..\\a"},
      {"..\\..\\a\\..\\b", "..\\..\\b"},
      {"a\\..\\..\\b", "..\\b"},
      {"a\\b\\..", "a"},
      {"a\\..", ""},
      {"C:", "C:"},
      {"C:\\", "C:\\"},
      {"C:Documents\\x", "C:Documents\\x"},
      {"C:..\\x", "C:..\\x"},
      // A relative first name that looks like a drive keeps a "." before it so it stays relative.
      {".\\C:x", ".\\C:x"},
      {"a\\..\\C:\\b", ".\\C:\\b"},
      {".\\C:.//E/./x", ".\\C:.\\E\\x"},
      {"c:/", "c:\\"},
      {"\\\\server\\share\\Docs\\..\\x", "\\\\server\\share\\x"},
      {"//server/share/Docs", "\\\\server\\share\\Docs"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\..", "\\\\server\\share\\"},
      {"\\\\server", "\\server"},
      {"\\\\\\x\\y", "\\x\\y"},
      {"", ""},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(cleanPath(c.input, PathStyle::windows), c.expected) << c.input;
    // Cleaning is a fixed point: a cleaned path never changes again.
    EXPECT_EQ(cleanPath(c.expected, PathStyle::windows), c.expected) << c.input;
  }
}

// A colon means nothing here either, so "./C:x" may lose its "./", which the Windows rules must
// keep.
TEST(CleanPath, PosixRulesKeepBackslashesAsNameCharacters) {
  const CleanCase cases[] = {
      {"/home/player/.local/share/", "/home/player/.local/share"},
      {"//home///player/./x/..", "/home/player"},
      {"/../x", "/x"},
      {"../x/../../y", "../../y"},
      {"/a\\b/c", "/a\\b/c"},
      {"C:/x", "C:/x"},
      {"./C:x", "C:x"},
  };
  for (const CleanCase& c : cases) {
    EXPECT_EQ(cleanPath(c.input, PathStyle::posix), c.expected) << c.input;
  }
}

TEST(JoinGamePath, BuildsTheGameFileUnderTheDocumentsFolder) {
  // Each expected value is what the two strings give when put together and then cleaned. "D:"
  // alone would mean the current folder of that drive, but the separator that follows makes it the
  // drive's root. Four ".." after three names end at C:\, and the game folder goes there.
  const CleanCase cases[] = {
      {"C:\\Users\\player\\Documents", "C:\\Users\\player\\Documents\\Euro Truck Simulator 2\\config.cfg"},
      {"C:/Users/player/Documents/", "C:\\Users\\player\\Documents\\Euro Truck Simulator 2\\config.cfg"},
      {"D:\\", "D:\\Euro Truck Simulator 2\\config.cfg"},
      {"D:", "D:\\Euro Truck Simulator 2\\config.cfg"},
      {"\\\\nas\\home\\Docs", "\\\\nas\\home\\Docs\\Euro Truck Simulator 2\\config.cfg"},
      {"\\\\nas\\home", "\\\\nas\\home\\Euro Truck Simulator 2\\config.cfg"},
      {"C:\\Users\\player\\Documents\\..\\..\\..\\..", "C:\\Euro Truck Simulator 2\\config.cfg"},
      {"\\Users\\player\\Documents", "\\Users\\player\\Documents\\Euro Truck Simulator 2\\config.cfg"},
      // A failed lookup: the relative path alone, at the root of the current drive.
      {"", "\\Euro Truck Simulator 2\\config.cfg"},
  };
  for (const CleanCase& c : cases) EXPECT_EQ(joinGamePath(c.input, kEts, PathStyle::windows), c.expected) << c.input;
}

TEST(JoinGamePath, PosixUsesSlashes) {
  EXPECT_EQ(joinGamePath("/home/p/.local/share/", "/American Truck Simulator/config.cfg", PathStyle::posix),
            "/home/p/.local/share/American Truck Simulator/config.cfg");
  // An empty folder gives a path at the root, not one relative to the working directory.
  EXPECT_EQ(joinGamePath("", "/American Truck Simulator/config.cfg", PathStyle::posix),
            "/American Truck Simulator/config.cfg");
}

TEST(ExtendedLengthPath, PrefixesOnlyLongCleanedAbsolutePaths) {
  // 1 + 300 + 11 = 312 characters, past the 260 of MAX_PATH even before a volume is put in front.
  const std::string deep = "\\" + std::string(300, 'd') + "\\config.cfg";
  // Holds strings, not the pointers of CleanCase: these inputs are put together at run time, and a
  // pointer into such a temporary would dangle once the table is built.
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"C:" + deep, "\\\\?\\C:" + deep},
      {"\\\\nas\\home" + deep, "\\\\?\\UNC\\nas\\home" + deep},
      {"C:\\short\\config.cfg", "C:\\short\\config.cfg"},
      {"\\\\?\\C:" + deep, "\\\\?\\C:" + deep},
      {deep, deep},                  // rooted at the current drive: no volume to name
      {"C:" + std::string(300, 'x'), "C:" + std::string(300, 'x')},  // drive-relative
      {"C:/x" + deep, "C:/x" + deep},  // not cleaned: left to the system
  };
  // The first 20 characters show the volume part, which tells the rows apart without printing 300
  // letters.
  for (const auto& c : cases) EXPECT_EQ(extendedLengthPath(c.input), c.expected) << c.input.substr(0, 20);
}

TEST(ShowHome, WritesTheHomeFolderAsTilde) {
  // The home folder has to match up to a separator, so /home/deck does not match /home/decks/x.
  // Slashes at the end of the home folder make no difference. Where nothing matches, the path
  // comes back as it was.
  const struct {
    const char* path;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/home/deck/.local/share/x", "/home/deck", "~/.local/share/x"},
      {"/home/deck/.local/share/x", "/home/deck/", "~/.local/share/x"},
      {"/home/deck/.local/share/x", "/home/deck//", "~/.local/share/x"},
      {"/home/decks/x", "/home/deck", "/home/decks/x"},  // a name that merely starts the same
      {"/home/deck", "/home/deck", "/home/deck"},        // the home folder itself is no file
      {"/run/media/deck/SD/x", "/home/deck", "/run/media/deck/SD/x"},
      {"/x/y", "/", "/x/y"},
      {"/x/y", "", "/x/y"},
      {"/x/y", "x", "/x/y"},
      {"x/y", "x", "x/y"},  // a relative home names no folder
  };
  for (const auto& c : cases) EXPECT_EQ(showHome(c.path, c.home), c.expected) << c.path << " in " << c.home;
}

TEST(MoveUnderHome, MapsOnlyPlacesInsideTheHomeFolder) {
  // The folder that takes the place of the home folder: what follows the home folder in a path is
  // put after this one.
  constexpr const char* kApp = "/home/deck/.var/app/com.valvesoftware.Steam";
  const struct {
    const char* path;
    const char* home;
    // nullopt says that the path has no place under the new folder. Unlike in showHome, the home
    // folder itself does have one: it maps to kApp with nothing added.
    std::optional<std::string> expected;
  } cases[] = {
      {"/home/deck/Games", "/home/deck", std::string(kApp) + "/Games"},
      {"/home/deck", "/home/deck", kApp},
      {"/home/deck/", "/home/deck", kApp},
      {"/home/deck/Games/", "/home/deck//", std::string(kApp) + "/Games"},
      {"//home/deck/./Games", "/home/deck", std::string(kApp) + "/Games"},
      {"/home/deck/x/../Games", "/home/deck", std::string(kApp) + "/Games"},
      {"/home/deck/../x/Games", "/home/deck", std::nullopt},  // climbs out of the home folder
      {"/home/deckfoo/Games", "/home/deck", std::nullopt},    // a sibling that merely starts the same
      {"/home/dec", "/home/deck", std::nullopt},
      {"/run/media/mmcblk0p1", "/home/deck", std::nullopt},
      {"home/deck/Games", "/home/deck", std::nullopt},  // relative
      {"/home/deck/Games", "home/deck", std::nullopt},
      {"home/deck/Games", "home/deck", std::nullopt},  // a relative home names no folder
      {"/home/deck/Games", "/", std::nullopt},         // every path would be inside
      {"/", "/", std::nullopt},
      {"/home/deck/Games", "", std::nullopt},
  };
  // /home/deck/../x/Games shows why comparing the raw text is not enough: it begins with the home
  // folder but leads to /home/x/Games.
  for (const auto& c : cases) {
    EXPECT_EQ(moveUnderHome(c.path, c.home, kApp), c.expected) << c.path << " in " << c.home;
  }
}

}  // namespace
}  // namespace flightmode
