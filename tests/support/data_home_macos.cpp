#include "data_home.h"

#include "tool_run.h"

namespace flightmode::test {

// The macOS build reads the games' folders from ~/Library/Application Support only: HOME gets
// a Library whose Application Support is a link to the test's folder, which need not exist yet.
DataHome dataHomeFor(const fs::path& scratch, const fs::path& documents) {
  const fs::path home = scratch / "home";
  std::error_code ec;
  const fs::path link = home / "Library" / "Application Support";
  fs::create_directories(link.parent_path(), ec);
  if (!ec) fs::remove(link, ec);  // an earlier run's link in the same folder
  if (!ec) fs::create_directory_symlink(fs::absolute(documents), link, ec);
  if (ec) return {{}, "cannot link " + utf8(link) + ": " + ec.message()};
  return {{"HOME=" + utf8(home)}, {}};
}

}  // namespace flightmode::test
