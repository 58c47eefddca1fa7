// The Windows file layer: the path form it hands the system, and the share mode of an update.
#include <windows.h>

#include <gtest/gtest.h>

#include "config_update.h"
#include "file_io_win32.h"
#include "support/recording_calls.h"
#include "support/temp_folder_test.h"
#include "support/tool_run.h"

namespace flightmode {
namespace {

// A drive path of exactly `length` characters, ending in config.cfg.
std::string drivePathOfLength(std::size_t length) {
  const std::string head = "C:\\Users\\player\\";
  const std::string tail = "\\config.cfg";
  return head + std::string(length - head.size() - tail.size(), 'd') + tail;
}

std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Wine opens long paths in any form, so only this shows the layer asks for the long form.
TEST(SystemPath, UsesTheLongFormPastMaxPathOnly) {
  const std::string deep = "C:\\Users\\player\\" + std::string(250, 'd') + "\\config.cfg";
  const std::string unc = "\\\\server\\share\\" + std::string(250, 'u') + "\\config.cfg";
  const struct {
    std::string path;
    std::optional<std::wstring> expected;
  } cases[] = {
      {"C:\\Users\\player\\Documents\\Euro Truck Simulator 2\\config.cfg",
       L"C:\\Users\\player\\Documents\\Euro Truck Simulator 2\\config.cfg"},
      // MAX_PATH is 260 with the terminating NUL: 259 characters is the longest plain path.
      {drivePathOfLength(259), widen(drivePathOfLength(259))},
      {drivePathOfLength(260), L"\\\\?\\" + widen(drivePathOfLength(260))},
      {deep, L"\\\\?\\" + widen(deep)},
      {unc, L"\\\\?\\UNC\\" + widen(unc.substr(2))},
      {"C:\\a\\" + std::string(1, '\0'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(systemPath(c.path), c.expected) << c.path.substr(0, 30) << ", " << c.path.size();
}

using UpdateShareMode = test::TempFolderTest;

// From the open to the close, no other program may write the file (its write would be lost
// under ours, or land between our read and our write), while a reader still may read it.
TEST_F(UpdateShareMode, OthersMayReadButNotWriteWhileTheFileIsUpdated) {
  const std::filesystem::path file = dir_ / "config.cfg";
  ASSERT_TRUE(test::writeBytes(file, "uset g_developer \"0\"\r\nuset r_mode \"3\"\r\n"));
  const std::wstring path = file.wstring();
  bool open = false;
  int checked = 0;
  test::RecordingCalls recording;
  recording.beforeEachStep = [&](test::Step step) {
    if (step == test::Step::open) {
      open = true;
      return;
    }
    if (!open) return;
    SCOPED_TRACE(std::string("before ") + test::stepName(step));
    ++checked;
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD writerError = GetLastError();
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) {
      CloseHandle(writer);
    } else {
      EXPECT_EQ(writerError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "Windows error " << GetLastError();
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  };
  const FlushResult result = flushEdit(test::utf8(file), recording.calls());
  ASSERT_TRUE(result.ok) << result.error;
  // Every step after the open, the close included, was checked.
  EXPECT_EQ(checked, static_cast<int>(recording.steps().size()) - 1);
  EXPECT_GE(checked, 6);
}

}  // namespace
}  // namespace flightmode
