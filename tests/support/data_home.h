// Where the POSIX tool looks for the games' folders, pointed at a folder of the test's own: one
// implementation per platform (data_home_xdg.cpp, data_home_macos.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace flightmode::test {

struct DataHome {
  std::vector<std::string> environment;  // "NAME=value" entries for the tool
  std::string error;                     // empty when the environment is ready
};

// The tool run with `environment` takes `documents` as the folder that holds the games' folders.
// `scratch` is the test's temporary folder, for anything this needs on the disk.
DataHome dataHomeFor(const std::filesystem::path& scratch, const std::filesystem::path& documents);

}  // namespace flightmode::test
