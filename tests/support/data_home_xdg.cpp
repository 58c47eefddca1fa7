/*
 * Points HOME into the scratch folder and XDG_DATA_HOME straight at `documents`, without touching
 * the disk.
 */
#include "data_home.h"

#include "tool_run.h"

namespace flightmode::test {

DataHome dataHomeFor(const fs::path& scratch, const fs::path& documents) {
  return {{"HOME=" + utf8(scratch / "home"), "XDG_DATA_HOME=" + utf8(documents)}, {}};
}

}  // namespace flightmode::test
