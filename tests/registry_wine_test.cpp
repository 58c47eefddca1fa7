// The Windows lookup end to end, through the built flightmode.exe: which registry tool it runs,
// what it makes of the tool's answers (a fake reg.exe, steered by its environment), and the
// real reg.exe reading a Personal value that the test sets in its own Wine prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/tool_messages.h"
#include "support/tool_run.h"
#include "win32_text.h"

namespace flightmode::test {
namespace {

const std::string kFound = kBanner + kEts2Enabled + kAtsMissing + kUsage;
const std::string kNotFound = kBanner + kEts2Missing + kAtsMissing + kUsage;

const std::string kConfig = "uset g_developer \"0\"\r\nuset g_console \"0\"\r\n";
const std::string kEnabled = "uset g_developer \"1\"\nuset g_console \"1\"";

// "<T>" in a case's text stands for the test's temporary folder.
std::string expand(std::string_view text, const TempDir& temp) {
  std::string result(text);
  const std::string root = utf8(temp.path());
  for (std::size_t at = result.find("<T>"); at != std::string::npos; at = result.find("<T>", at + root.size())) {
    result.replace(at, 3, root);
  }
  return result;
}

fs::path inTemp(const TempDir& temp, std::string_view relative) {
  return temp.path() / pathFromUtf8(relative);
}

fs::path ets2Config(const fs::path& documents) {
  return documents / "Euro Truck Simulator 2" / "config.cfg";
}

// Runs the tool and checks that it found the Documents folder (ETS2 switched on) or not.
void expectRun(const ToolRun& run, const fs::path& config, bool found) {
  const ChildResult result = runChild(run.options);
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, found ? kFound : kNotFound);
  EXPECT_EQ(result.errorOutput, "");
  EXPECT_EQ(readBytes(config), found ? kEnabled : kConfig);
}

struct SearchCase {
  const char* name;
  std::vector<const char*> copies;   // the fake tool placed at these paths under the temp folder
  std::vector<const char*> folders;  // folders made under the temp folder
  const char* path;
  std::optional<const char*> pathext;
  const char* workingDirectory;  // under the temp folder
  const char* winner;            // the copy that must run; empty: none
};

TEST(RegistryToolSearch, RunsTheFirstCandidateOfPathAndPathextOnly) {
  const SearchCase cases[] = {
      {"first PATH folder wins", {"a\\reg.exe", "b\\reg.exe"}, {}, "<T>\\a;<T>\\b", ".EXE", "", "a\\reg.exe"},
      {"PATH order, not name order", {"a\\reg.exe", "b\\reg.exe"}, {}, "<T>\\b;<T>\\a", ".EXE", "",
       "b\\reg.exe"},
      {"PATHEXT order within a folder: .COM", {"a\\reg.com", "a\\reg.exe"}, {}, "<T>\\a", ".COM;.EXE", "",
       "a\\reg.com"},
      {"PATHEXT order within a folder: .EXE", {"a\\reg.com", "a\\reg.exe"}, {}, "<T>\\a", ".EXE;.COM", "",
       "a\\reg.exe"},
      {"folder before extension", {"a\\reg.exe", "b\\reg.com"}, {}, "<T>\\a;<T>\\b", ".COM;.EXE", "",
       "a\\reg.exe"},
      {"no PATHEXT: .COM before .EXE", {"a\\reg.exe", "a\\reg.com"}, {}, "<T>\\a", std::nullopt, "",
       "a\\reg.com"},
      {"a folder named reg.exe is skipped", {"b\\reg.exe"}, {"a\\reg.exe"}, "<T>\\a;<T>\\b", ".EXE", "",
       "b\\reg.exe"},
      {"a folder named reg.com is skipped", {"a\\reg.exe"}, {"a\\reg.com"}, "<T>\\a", ".COM;.EXE", "",
       "a\\reg.exe"},
      {"quoted entry with a space, trailing backslash", {"with space\\reg.exe"}, {},
       "\"<T>\\with space\\\"", ".EXE", "", "with space\\reg.exe"},
      {"the current folder is never searched", {"cwd\\reg.exe"}, {"empty"}, "<T>\\empty", ".EXE", "cwd", ""},
      {"relative entries are skipped", {"cwd\\reg.exe", "cwd\\rel\\reg.exe"}, {}, ".;rel;.\\rel;;cwd",
       ".EXE", "cwd", ""},
      {"relative entry before an absolute one", {"cwd\\rel\\reg.exe", "b\\reg.exe"}, {}, "rel;<T>\\b", ".EXE",
       "cwd", "b\\reg.exe"},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    ToolRun run = toolRun(temp, temp.path() / "unused");
    ASSERT_EQ(run.error, "");
    // Each copy answers with a folder named after itself, which holds a game file of its own.
    setEnvironment(run.options, "FAKE_REG_DATA", "%SELF%.docs");
    setEnvironment(run.options, "PATH", expand(c.path, temp));
    setEnvironment(run.options, "PATHEXT", c.pathext);
    run.options.workingDirectory = utf8(inTemp(temp, c.workingDirectory));
    for (const char* folder : c.folders) ASSERT_TRUE(fs::create_directories(inTemp(temp, folder)));
    for (const char* copy : c.copies) {
      fs::create_directories(inTemp(temp, copy).parent_path());
      ASSERT_TRUE(fs::copy_file(temp.path() / "bin" / "reg.exe", inTemp(temp, copy)));
      ASSERT_TRUE(writeBytes(ets2Config(inTemp(temp, std::string(copy) + ".docs")), kConfig));
    }

    const ChildResult result = runChild(run.options);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, *c.winner ? kFound : kNotFound);
    EXPECT_EQ(result.errorOutput, "");
    for (const char* copy : c.copies) {
      EXPECT_EQ(readBytes(ets2Config(inTemp(temp, std::string(copy) + ".docs"))),
                std::string_view(copy) == c.winner ? kEnabled : kConfig)
          << copy;
    }
  }
}

struct AnswerCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> environment;  // "<T>" expanded in values
  const char* documents;  // under the temp folder, where the game file is put
  bool found;
};

TEST(RegistryToolOutput, UsesOnlyAWellEndedAnswerWithTheExpandableValue) {
  const AnswerCase cases[] = {
      {"usual answer", {{"FAKE_REG_DATA", "<T>\\docs"}}, "docs", true},
      {"inner spaces kept", {{"FAKE_REG_DATA", "<T>\\My  Game Docs"}}, "My  Game Docs", true},
      {"%USERPROFILE% from the tool's environment",
       {{"FAKE_REG_DATA", "%USERPROFILE%\\Documents"}, {"USERPROFILE", "<T>\\profile"}},
       "profile\\Documents", true},
      {"profile with chinese and a character beyond the BMP",
       {{"FAKE_REG_DATA", "%USERPROFILE%\\Documents"}, {"USERPROFILE", "<T>\\玩家\xF0\xA0\x80\x80"}},
       "玩家\xF0\xA0\x80\x80\\Documents", true},
      // Cut at the NUL, the path would name the game file itself: it must not be opened.
      {"data with a NUL byte", {{"FAKE_REG_DATA", "<T>\\docs\\Euro Truck Simulator 2\\config.cfg%NUL%"}}, "docs",
       false},
      {"non-zero exit fails though the data is right", {{"FAKE_REG_DATA", "<T>\\docs"}, {"FAKE_REG_EXIT", "1"}},
       "docs", false},
      {"prints nothing", {{"FAKE_REG_DATA", "<T>\\docs"}, {"FAKE_REG_MODE", "silent"}}, "docs", false},
      {"50 MB without the value's type", {{"FAKE_REG_DATA", "<T>\\docs"}, {"FAKE_REG_MODE", "flood"}}, "docs",
       false},
      {"no registry tool on PATH", {{"FAKE_REG_DATA", "<T>\\docs"}, {"PATH", "<T>\\empty"}}, "docs", false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    ToolRun run = toolRun(temp, temp.path() / "unused");
    ASSERT_EQ(run.error, "");
    for (const auto& [name, value] : c.environment) setEnvironment(run.options, name, expand(value, temp));
    fs::create_directories(temp.path() / "empty");
    const fs::path config = ets2Config(inTemp(temp, c.documents));
    ASSERT_TRUE(writeBytes(config, kConfig));

    expectRun(run, config, c.found);
  }
}

// A program without a console (started by a launcher, say) that starts a console program
// without CREATE_NO_WINDOW makes Windows open a console window for it, which flashes up. Wine
// opens none and gives the registry tool no console at all then; with the flag it gets one that
// is never shown, on the OEM code page the tool reads its answer in.
TEST(RegistryToolStart, GetsAConsoleThatIsNeverShownWhenTheToolHasNone) {
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) {
    CloseHandle(console);
    GTEST_SKIP() << "the tool would share this test's console";
  }
  TempDir temp;
  ToolRun run = toolRun(temp, temp.path() / "docs");
  ASSERT_EQ(run.error, "");
  const fs::path report = temp.path() / "console.txt";
  setEnvironment(run.options, "FAKE_REG_CONSOLE_REPORT", utf8(report));
  const fs::path config = ets2Config(temp.path() / "docs");
  ASSERT_TRUE(writeBytes(config, kConfig));

  expectRun(run, config, true);
  EXPECT_EQ(readBytes(report), "console");
}

// Sets the output code page of the test's console for one run: the tool and the registry tool
// it starts share it, as they share a player's console window. Wine gives a console only to a
// program started in a terminal (AllocConsole gives one whose code page cannot be set), so
// ctest runs this test a second time in a pseudo-terminal as well.
class ConsoleCodePage {
 public:
  explicit ConsoleCodePage(UINT codePage) : previous_(GetConsoleOutputCP()) {
    set_ = previous_ != 0 && SetConsoleOutputCP(codePage) && GetConsoleOutputCP() == codePage;
  }
  ConsoleCodePage(const ConsoleCodePage&) = delete;
  ConsoleCodePage& operator=(const ConsoleCodePage&) = delete;
  ~ConsoleCodePage() {
    if (previous_ != 0) SetConsoleOutputCP(previous_);
  }
  bool isSet() const { return set_; }

 private:
  UINT previous_;
  bool set_ = false;
};

struct CodePageCase {
  UINT codePage;
  const char* folder;  // under the temp folder
  bool found;
};

// The registry tool writes the folder in the console's code page, and only the code page tells
// how to read it back: 学习 in GBK is D1 A7 CF B0, valid UTF-8 for "ѧϰ".
TEST(RegistryToolOutput, IsReadInTheConsolesCodePage) {
  const CodePageCase cases[] = {
      {936, "我的文档", true},
      {936, "学习", true},
      {936, "Docs", true},
      {65001, "学习", true},
      {65001, "玩家\xF0\xA0\x80\x80", true},
      {437, "Docs", true},
      // The registry tool itself writes '?' for what the code page cannot hold.
      {437, "学习", false},
  };
  for (const CodePageCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + " " + c.folder);
    TempDir temp;
    ToolRun run = toolRun(temp, temp.path() / pathFromUtf8(c.folder));
    ASSERT_EQ(run.error, "");
    const fs::path config = ets2Config(inTemp(temp, c.folder));
    ASSERT_TRUE(writeBytes(config, kConfig));
    ConsoleCodePage console(c.codePage);
    if (!console.isSet()) {
      // Run without a console: the terminal run is the one that must not skip.
      if (GetEnvironmentVariableW(L"FLIGHTMODE_NEEDS_CONSOLE", nullptr, 0) != 0) FAIL() << "no console";
      GTEST_SKIP() << "no console whose code page can be set";
    }

    expectRun(run, config, c.found);
  }
}

// Sets the current user's Personal shell folder for one test and puts back what was there.
class PersonalValue {
 public:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

  PersonalValue() {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key_, L"Personal", nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
      original_.resize(size);
      had_ = RegQueryValueExW(key_, L"Personal", nullptr, &type_, original_.data(), &size) == ERROR_SUCCESS;
      original_.resize(size);
    }
  }
  PersonalValue(const PersonalValue&) = delete;
  PersonalValue& operator=(const PersonalValue&) = delete;
  ~PersonalValue() {
    if (!key_) return;
    if (had_) {
      RegSetValueExW(key_, L"Personal", 0, type_, original_.data(), static_cast<DWORD>(original_.size()));
    } else {
      RegDeleteValueW(key_, L"Personal");
    }
    RegCloseKey(key_);
  }

  bool isOpen() const { return key_ != nullptr; }

  // nullopt type: the value is removed.
  bool set(std::optional<DWORD> type, const std::string& data) {
    if (!type) {
      const LSTATUS status = RegDeleteValueW(key_, L"Personal");
      return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    const std::wstring wide = *toWide(data);
    return RegSetValueExW(key_, L"Personal", 0, *type, reinterpret_cast<const BYTE*>(wide.c_str()),
                          static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }

 private:
  HKEY key_ = nullptr;
  bool had_ = false;
  DWORD type_ = REG_NONE;
  std::vector<BYTE> original_;
};

struct RealCase {
  const char* name;
  std::optional<DWORD> type;
  const char* value;      // "<T>" expanded
  const char* documents;  // under the temp folder, where the game file is put
  bool found;
};

TEST(RealRegistryTool, ReadsThePersonalValueTheTestSets) {
  const RealCase cases[] = {
      {"usual %USERPROFILE%\\Documents", REG_EXPAND_SZ, "%USERPROFILE%\\Documents", "profile\\Documents", true},
      {"moved folder without a reference", REG_EXPAND_SZ, "<T>\\Moved", "Moved", true},
      {"inner spaces", REG_EXPAND_SZ, "<T>\\My  Game Docs", "My  Game Docs", true},
      {"forward slashes and ..", REG_EXPAND_SZ, "<T>/not there/../Docs", "Docs", true},
      {"REG_SZ is not the expandable value", REG_SZ, "<T>\\Docs", "Docs", false},
      {"no value at all", std::nullopt, "", "Docs", false},
  };
  PersonalValue personal;
  ASSERT_TRUE(personal.isOpen());
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(length, 0u);
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    ToolRun run = toolRun(temp, temp.path() / "unused");
    ASSERT_EQ(run.error, "");
    setEnvironment(run.options, "PATH", toUtf8(std::wstring_view(system, length)));
    ASSERT_TRUE(personal.set(c.type, expand(c.value, temp)));
    const fs::path config = ets2Config(inTemp(temp, c.documents));
    ASSERT_TRUE(writeBytes(config, kConfig));

    expectRun(run, config, c.found);
  }
}

}  // namespace
}  // namespace flightmode::test
