// Linux: the places players' machines keep the games' config.cfg in, run through the built tool
// with a home folder of the test's own. Native, Snap and Flatpak Steam and Proton prefixes in
// every Steam library; each file switched on once however many routes lead to it; a
// libraryfolders.vdf no Steam writes costs its libraries and nothing else.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <random>

#include "steam_libraries.h"

#include "support/tool_messages.h"
#include "support/tool_run.h"

namespace flightmode::test {
namespace {

const std::string kConfig = "# prism3d variable config data\nuset g_developer \"0\"\nuset g_console \"0\"\n";
const std::string kConfigAfter = "# prism3d variable config data\nuset g_developer \"1\"\nuset g_console \"1\"";

// Placeholders: {home} the player's home folder, {root} the test's folder (an SD card, say).
std::string expand(std::string text, const fs::path& root) {
  const auto replace = [&](std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace("{home}", utf8(root / "home"));
  replace("{root}", utf8(root));
  return text;
}

constexpr const char* kEts2 = "Euro Truck Simulator 2/config.cfg";
constexpr const char* kAts = "American Truck Simulator/config.cfg";
const std::string kHomeSteam = "{home}/.local/share/Steam";
const std::string kFlatpak = "{home}/.var/app/com.valvesoftware.Steam";
const std::string kSnap = "{home}/snap/steam/common";
const std::string kVdf = "/steamapps/libraryfolders.vdf";

std::string proton(const std::string& library, const char* appId, const char* documents, const char* game) {
  return library + "/steamapps/compatdata/" + appId + "/pfx/drive_c/users/steamuser/" + documents + "/" + game;
}
std::string ets2Proton(const std::string& library) { return proton(library, "227300", "Documents", kEts2); }
std::string atsProton(const std::string& library) { return proton(library, "270880", "Documents", kAts); }

std::string libraryList(const std::vector<std::string>& libraries) {
  std::string text = "\"libraryfolders\"\n{\n";
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + libraries[i] +
            "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"227300\"\t\t\"8710340116\"\n\t\t}\n\t}\n";
  }
  return text + "}\n";
}

// The switched-on message and, when a game has several files, the line naming the file.
std::string enabledAt(const std::string& message, const std::string& shownPath) {
  return message + "  " + shownPath + "\n";
}

struct Layout {
  const char* name;
  std::vector<std::string> configs;                          // config.cfg files, all switched on
  std::vector<std::pair<std::string, std::string>> files;    // other files: path, bytes
  std::vector<std::pair<std::string, std::string>> links;    // link, target
  std::string expected;                                      // between the banner and the usage
  std::vector<std::string> untouched = {};                   // config.cfg files left as they were
  std::string home = "{home}";                               // HOME as the tool gets it
};

struct Scene {
  TempDir temp;
  ToolRun run;
};

// Sets the layout up in a fresh folder with HOME at {root}/home and no XDG_DATA_HOME.
void setUp(Scene& scene, const Layout& layout) {
  const fs::path& root = scene.temp.path();
  ASSERT_EQ(scene.temp.error(), "");
  for (const std::string& config : layout.configs) ASSERT_TRUE(writeBytes(pathFromUtf8(expand(config, root)), kConfig));
  for (const std::string& config : layout.untouched) ASSERT_TRUE(writeBytes(pathFromUtf8(expand(config, root)), kConfig));
  for (const auto& [file, bytes] : layout.files) ASSERT_TRUE(writeBytes(pathFromUtf8(expand(file, root)), expand(bytes, root)));
  for (const auto& [link, target] : layout.links) {
    const fs::path at = pathFromUtf8(expand(link, root));
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(pathFromUtf8(expand(target, root)), at);
  }
  fs::create_directories(root / "home");
  scene.run = toolRun(scene.temp, root / "unused");
  ASSERT_EQ(scene.run.error, "");
  setEnvironment(scene.run.options, "HOME", expand(layout.home, root));
  setEnvironment(scene.run.options, "XDG_DATA_HOME", std::nullopt);
}

void check(const Scene& scene, const Layout& layout, const ChildResult& result) {
  const fs::path& root = scene.temp.path();
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, kBanner + expand(layout.expected, root) + kUsage);
  EXPECT_EQ(result.errorOutput, "");
  for (const std::string& config : layout.configs) {
    EXPECT_EQ(readBytes(pathFromUtf8(expand(config, root))), kConfigAfter) << config;
  }
  for (const std::string& config : layout.untouched) {
    EXPECT_EQ(readBytes(pathFromUtf8(expand(config, root))), kConfig) << config;
  }
}

void runLayout(const Layout& layout) {
  SCOPED_TRACE(layout.name);
  Scene scene;
  setUp(scene, layout);
  if (::testing::Test::HasFatalFailure()) return;
  check(scene, layout, runChild(scene.run.options));
}

TEST(LinuxPlaces, EachConfigFileOncePerPlace) {
  const std::string sdCard = "{root}/run/media/mmcblk0p1";
  const std::string chinese = "{root}/run/media/deck/我的 游戏";
  const Layout layouts[] = {
      {"Proton in the home library: today's output", {ets2Proton(kHomeSteam)}, {}, {}, kEts2Enabled + kAtsMissing},
      {"Proton in an older prefix's My Documents",
       {proton(kHomeSteam, "270880", "My Documents", kAts)}, {}, {}, kEts2Missing + kAtsEnabled},
      {"Proton in the home library and on an SD card listed in libraryfolders.vdf",
       {ets2Proton(kHomeSteam), atsProton(sdCard)},
       {{kHomeSteam + kVdf, libraryList({kHomeSteam, sdCard})}}, {},
       kEts2Enabled + kAtsEnabled},
      {"the native file and the Proton file of one game",
       {"{home}/.local/share/" + std::string(kEts2), ets2Proton(kHomeSteam)}, {}, {},
       enabledAt(kEts2Enabled, "~/.local/share/" + std::string(kEts2)) +
           enabledAt(kEts2Enabled, "~/.local/share/Steam/steamapps/compatdata/227300/pfx/drive_c/users/steamuser/"
                                   "Documents/" + std::string(kEts2)) +
           kAtsMissing},
      {"Flatpak Steam: its native game in both places and its Proton library",
       {kFlatpak + "/.local/share/" + kEts2, ets2Proton(kFlatpak + "/.local/share/Steam"),
        kFlatpak + "/data/" + kAts},
       {}, {},
       enabledAt(kEts2Enabled, "~/.var/app/com.valvesoftware.Steam/.local/share/" + std::string(kEts2)) +
           enabledAt(kEts2Enabled, "~/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/"
                                   "227300/pfx/drive_c/users/steamuser/Documents/" + std::string(kEts2)) +
           kAtsEnabled},
      {"Snap Steam without its ~/.steam links: its native game and its Proton library",
       {kSnap + "/.local/share/" + kEts2, atsProton(kSnap + "/.local/share/Steam")}, {}, {},
       kEts2Enabled + kAtsEnabled},
      {"Snap Steam: its Proton library, its links, and an SD card its list names by the real path",
       {ets2Proton(kSnap + "/.local/share/Steam"), atsProton(sdCard)},
       {{kSnap + "/.local/share/Steam" + kVdf, libraryList({kSnap + "/.local/share/Steam", sdCard})}},
       {{kSnap + "/.steam/steam", kSnap + "/.local/share/Steam"},
        {kSnap + "/.steam/root", kSnap + "/.local/share/Steam"}},
       kEts2Enabled + kAtsEnabled},
      {"Snap Steam: only its ~/.steam/steam and ~/.steam/root, linked to installations elsewhere",
       {ets2Proton("{root}/steam"), atsProton("{root}/steam2")}, {},
       {{kSnap + "/.steam/steam", "{root}/steam"}, {kSnap + "/.steam/root", "{root}/steam2"}},
       kEts2Enabled + kAtsEnabled},
      // With --filesystem=home the sandbox's $HOME/Games is the real one, so the listed path stays;
      // the native installation's list names real paths and is not mapped.
      {"Flatpak Steam lists libraries by the sandbox's home",
       {ets2Proton(kFlatpak + "/Games"), atsProton("{home}/Games")},
       {{kFlatpak + "/.local/share/Steam" + kVdf, libraryList({"{home}/.local/share/Steam", "{home}/Games"})},
        {kHomeSteam + kVdf, libraryList({kHomeSteam, "{home}/Native"})}},
       {}, kEts2Enabled + kAtsEnabled, {ets2Proton(kFlatpak + "/Native")}},
      // Flatpak's folder is Flatpak's by what it is: its list read through the link still names
      // the sandbox's home.
      {"~/.local/share/Steam a link to Flatpak Steam's folder, whose list names the sandbox's home",
       {ets2Proton(kFlatpak + "/Games")},
       {{kFlatpak + "/.local/share/Steam" + kVdf, libraryList({"{home}/.local/share/Steam", "{home}/Games"})}},
       {{kHomeSteam, kFlatpak + "/.local/share/Steam"}}, kEts2Enabled + kAtsMissing},
      {"~/.steam/steam a link to Flatpak Steam's folder, whose list names the sandbox's home",
       {atsProton(kFlatpak + "/Games")},
       {{kFlatpak + "/.local/share/Steam" + kVdf, libraryList({"{home}/Games"})}},
       {{"{home}/.steam/steam", kFlatpak + "/.local/share/Steam"}}, kEts2Missing + kAtsEnabled},
      {"Flatpak Steam lists a library beside the home folder, not in it",
       {atsProton("{root}/homefoo/Games")},
       {{kFlatpak + "/.local/share/Steam" + kVdf, libraryList({"{root}/homefoo/Games"})}},
       {}, kEts2Missing + kAtsEnabled, {ets2Proton(kFlatpak + "foo/Games")}},
      {"~/.steam links to the installation, and a library listed twice",
       {ets2Proton(kHomeSteam), atsProton(sdCard)},
       {{kHomeSteam + kVdf, libraryList({kHomeSteam, sdCard, sdCard + "/", "{home}/.steam/steam", sdCard})}},
       {{"{home}/.steam/steam", kHomeSteam}, {"{home}/.steam/root", kHomeSteam},
        {"{home}/.steam/debian-installation", kHomeSteam}, {"{root}/sd-link", sdCard}},
       kEts2Enabled + kAtsEnabled},
      {"only ~/.steam/steam, linked to an installation elsewhere",
       {atsProton("{root}/steam")}, {}, {{"{home}/.steam/steam", "{root}/steam"}}, kEts2Missing + kAtsEnabled},
      {"only ~/.steam/root, linked to an installation elsewhere",
       {atsProton("{root}/steam")}, {}, {{"{home}/.steam/root", "{root}/steam"}}, kEts2Missing + kAtsEnabled},
      {"only Debian's installer's folder", {atsProton("{home}/.steam/debian-installation")}, {}, {},
       kEts2Missing + kAtsEnabled},
      {"a folder where a config.cfg would be is no file",
       {}, {{"{home}/.local/share/" + std::string(kEts2) + "/x", ""}}, {}, kEts2Missing + kAtsMissing},
      {"a library whose folder name holds a space and Chinese, outside the home folder",
       {"{home}/.local/share/" + std::string(kEts2), ets2Proton(chinese), atsProton(chinese)},
       {{kHomeSteam + kVdf, libraryList({kHomeSteam, chinese})}}, {},
       enabledAt(kEts2Enabled, "~/.local/share/" + std::string(kEts2)) +
           enabledAt(kEts2Enabled, "{root}/run/media/deck/我的 游戏/steamapps/compatdata/227300/pfx/drive_c/users/"
                                   "steamuser/Documents/" + std::string(kEts2)) +
           kAtsEnabled},
      // Some players link the native game's folder to Proton's, so both builds share one file.
      {"the native folder a link to Proton's",
       {ets2Proton(kHomeSteam)}, {},
       {{"{home}/.local/share/Euro Truck Simulator 2",
         kHomeSteam + "/steamapps/compatdata/227300/pfx/drive_c/users/steamuser/Documents/Euro Truck Simulator 2"}},
       kEts2Enabled + kAtsMissing},
      {"a Proton prefix of another game is no game's",
       {}, {}, {}, kEts2Missing + kAtsMissing, {proton(kHomeSteam, "1234", "Documents", kEts2)}},
      {"the native config.cfg a link to Proton's",
       {ets2Proton(kHomeSteam)}, {}, {{"{home}/.local/share/" + std::string(kEts2), ets2Proton(kHomeSteam)}},
       kEts2Enabled + kAtsMissing},
      // The working folder is {root}: "home" would name the layout's home folder from there.
      {"a relative HOME names no folder",
       {}, {}, {}, kEts2Missing + kAtsMissing,
       {"{home}/.local/share/" + std::string(kEts2), ets2Proton(kHomeSteam), kFlatpak + "/data/" + kAts}, "home"},
      // {root}/lnk/.. is {root}/real to the kernel, {root} as text, and {root} is where it is searched.
      {"a library listed through a link and .., then the folder the kernel takes that for",
       {atsProton("{root}/real")},
       {{kHomeSteam + kVdf, libraryList({kHomeSteam, "{root}/lnk/..", "{root}/real"})}, {"{root}/real/sub/x", ""}},
       {{"{root}/lnk", "{root}/real/sub"}},
       kEts2Missing + kAtsEnabled},
      {"HOME through a link and .., taken as its text reads",
       {atsProton(kHomeSteam)}, {{"{root}/elsewhere/deep/x", ""}}, {{"{root}/away", "{root}/elsewhere/deep"}},
       kEts2Missing + kAtsEnabled, {}, "{root}/away/../home"},
  };
  for (const Layout& layout : layouts) runLayout(layout);
}

// A player may set XDG_DATA_HOME for other programs while the game keeps its file in
// ~/.local/share: both are searched.
TEST(LinuxPlaces, ASetXdgDataHomeAndTheDefaultFolder) {
  const struct {
    Layout layout;
    const char* xdgDataHome;
  } rows[] = {
      {{"the file only in ~/.local/share",
        {"{home}/.local/share/" + std::string(kEts2)}, {}, {}, kEts2Enabled + kAtsMissing},
       "{root}/xdg"},
      {{"a file there and one in ~/.local/share",
        {"{root}/xdg/" + std::string(kEts2), "{home}/.local/share/" + std::string(kEts2)}, {}, {},
        enabledAt(kEts2Enabled, "{root}/xdg/" + std::string(kEts2)) +
            enabledAt(kEts2Enabled, "~/.local/share/" + std::string(kEts2)) + kAtsMissing},
       "{root}/xdg"},
      {{"set to ~/.local/share itself", {"{home}/.local/share/" + std::string(kAts)}, {}, {},
        kEts2Missing + kAtsEnabled},
       "{home}/.local/share/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.layout.name);
    Scene scene;
    setUp(scene, row.layout);
    ASSERT_FALSE(HasFatalFailure());
    setEnvironment(scene.run.options, "XDG_DATA_HOME", expand(row.xdgDataHome, scene.temp.path()));
    check(scene, row.layout, runChild(scene.run.options));
  }
}

// One game's file in every place docs/linux.md lists, XDG_DATA_HOME set: each switched on and
// named in the order the notes give, the places first, then the libraries installation by
// installation, each one's own folder before what its list names.
TEST(LinuxPlaces, EveryPlaceInTheDocumentedOrder) {
  const std::string sdCard = "{root}/sd";
  const std::string debian = "{home}/.steam/debian-installation";
  const std::string snapSteam = kSnap + "/.local/share/Steam";
  const std::string flatpakSteam = kFlatpak + "/.local/share/Steam";
  const std::vector<std::string> places = {
      "{root}/xdg/" + std::string(kEts2),
      "{home}/.local/share/" + std::string(kEts2),
      kSnap + "/.local/share/" + kEts2,
      kFlatpak + "/.local/share/" + kEts2,
      kFlatpak + "/data/" + kEts2,
      ets2Proton(kHomeSteam),
      proton(kHomeSteam, "227300", "My Documents", kEts2),
      ets2Proton(sdCard),
      ets2Proton(debian),
      ets2Proton(snapSteam),
      ets2Proton(flatpakSteam),
      ets2Proton("{home}/Games"),  // as Flatpak's list names it
      ets2Proton(kFlatpak + "/Games"),  // the same in the sandbox's home
  };
  Layout layout{"a file in every place", places,
                // Not naming the installation itself, so its own folder comes first by the rule alone.
                {{kHomeSteam + kVdf, libraryList({sdCard})}, {flatpakSteam + kVdf, libraryList({"{home}/Games"})}},
                {}, ""};
  for (const std::string& place : places) {
    const std::string home = "{home}/";
    const bool inHome = place.starts_with(home);
    layout.expected += enabledAt(kEts2Enabled, inHome ? "~/" + place.substr(home.size()) : place);
  }
  layout.expected += kAtsMissing;
  Scene scene;
  setUp(scene, layout);
  ASSERT_FALSE(HasFatalFailure());
  setEnvironment(scene.run.options, "XDG_DATA_HOME", expand("{root}/xdg", scene.temp.path()));
  check(scene, layout, runChild(scene.run.options));
}

// A read-only file among several: nothing for it, the others still switched on and named.
TEST(LinuxPlaces, AFileThatFailsGetsNoLine) {
  const Layout layout{"native file blocked", {ets2Proton(kHomeSteam)}, {}, {},
                      enabledAt(kEts2Enabled, "~/.local/share/Steam/steamapps/compatdata/227300/pfx/drive_c/users/"
                                              "steamuser/Documents/" + std::string(kEts2)) + kAtsMissing,
                      {"{home}/.local/share/" + std::string(kEts2)}};
  Scene scene;
  setUp(scene, layout);
  ASSERT_FALSE(HasFatalFailure());
  const WriteBlock block =
      blockWrites(scene.temp.path() / "home/.local/share" / kEts2, scene.temp, scene.run.options);
  ASSERT_EQ(block.error, "");
  check(scene, layout, runChild(scene.run.options));
}

// A list of the largest size a list may have is read whole: its SD card is found.
TEST(LinuxPlaces, AListAsLargeAsTheCapIsRead) {
  const std::string sdCard = "{root}/sd";
  const Layout layout{"a list padded to the cap", {atsProton(sdCard)},
                      {{kHomeSteam + kVdf, libraryList({kHomeSteam, sdCard})}}, {}, kEts2Missing + kAtsEnabled};
  Scene scene;
  setUp(scene, layout);
  ASSERT_FALSE(HasFatalFailure());
  const fs::path vdf = pathFromUtf8(expand(kHomeSteam + kVdf, scene.temp.path()));
  std::string bytes = readBytes(vdf).value_or("");
  ASSERT_LT(bytes.size(), kMaxLibraryFoldersSize);
  bytes.resize(kMaxLibraryFoldersSize, ' ');
  ASSERT_TRUE(writeBytes(vdf, bytes));
  check(scene, layout, runChild(scene.run.options));
}

enum class ListKind { bytes, folder, fifo, hugeSparse };

struct HostileList {
  const char* name;
  std::string bytes;
  ListKind kind = ListKind::bytes;
};

std::string randomBytes(std::size_t size) {
  std::mt19937 random(25);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Whatever stands in for libraryfolders.vdf, the tool ends as usual, the native file and the
// installation's own library are still handled, and the SD card the list would name is not.
TEST(LinuxPlaces, ALibraryListNoSteamWritesCostsOnlyItsLibraries) {
  const std::string sdCard = "{root}/sd";
  const std::string good = libraryList({kHomeSteam, sdCard});
  const std::string deep = std::string(200000, '{');
  const HostileList lists[] = {
      {"random bytes", randomBytes(4096)},
      {"cut short", good.substr(0, good.size() - 4)},
      {"nested deep", "\"libraryfolders\" { \"0\" { \"path\" \"" + sdCard + "\" }" + [] {
         std::string text;
         for (int i = 0; i < 100000; ++i) text += "\"k\"{";
         return text;
       }()},
      {"braces without names", deep},
      {"a NUL byte", good.substr(0, 40) + '\0' + good.substr(40)},
      {"a relative path", libraryList({"sd"})},
      {"a folder in its place", "", ListKind::folder},
      {"a FIFO in its place", "", ListKind::fifo},
      {"far larger than memory", "", ListKind::hugeSparse},
  };
  for (const HostileList& list : lists) {
    SCOPED_TRACE(list.name);
    const std::string vdf = kHomeSteam + kVdf;
    Layout layout{list.name,
                  {"{home}/.local/share/" + std::string(kEts2), atsProton(kHomeSteam)},
                  {},
                  {},
                  kEts2Enabled + kAtsEnabled,
                  {ets2Proton(sdCard)}};  // "sd" from the working folder too
    if (list.kind == ListKind::bytes) layout.files.push_back({vdf, list.bytes});
    Scene scene;
    setUp(scene, layout);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path at = pathFromUtf8(expand(vdf, scene.temp.path()));
    switch (list.kind) {
      case ListKind::bytes:
        break;
      case ListKind::folder:
        ASSERT_TRUE(fs::create_directories(at / "inner"));
        break;
      case ListKind::fifo:
        ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
        break;
      case ListKind::hugeSparse:
        ASSERT_TRUE(makeSparseFile(at, std::uintmax_t{64} << 30));
#if !defined(__SANITIZE_ADDRESS__)
        scene.run.options.addressSpaceLimit = std::uint64_t{1} << 30;
#endif
        break;
    }
    scene.run.options.timeout = std::chrono::seconds(30);
    check(scene, layout, runChild(scene.run.options));
  }
}

}  // namespace
}  // namespace flightmode::test
