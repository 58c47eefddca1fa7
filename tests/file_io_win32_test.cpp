// The Windows file layer: the path form it hands the system.
#include <windows.h>

#include <gtest/gtest.h>

#include "file_io_win32.h"

namespace flightmode {
namespace {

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
      {deep, L"\\\\?\\" + std::wstring(deep.begin(), deep.end())},
      {unc, L"\\\\?\\UNC\\" + std::wstring(unc.begin() + 2, unc.end())},
      {"C:\\a\\" + std::string(1, '\0'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(systemPath(c.path), c.expected) << c.path.substr(0, 30);
}

}  // namespace
}  // namespace flightmode
