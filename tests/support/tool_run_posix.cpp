/*
 * Prepares runs of the built tool on POSIX systems and keeps it from writing a chosen file.
 * toolRun fills the child's options, starting from a small fixed environment; blockWrites then
 * edits those same options, so it has to come after toolRun and before the child starts.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "data_home.h"
#include "tool_run.h"

namespace flightmode::test {

std::string buildTreePath(std::string_view hostPath) { return std::string(hostPath); }

bool makeSparseFile(const fs::path& file, std::uintmax_t size) {
  // Truncating an empty file up to `size` extends it without writing any data.
  return writeBytes(file, "") && ::truncate(file.c_str(), static_cast<off_t>(size)) == 0;
}

ToolRun toolRun(const TempDir& temp, const fs::path& documents) {
  ToolRun run;
  run.options.program = buildTreePath(FLIGHTMODE_TOOL);
  DataHome home = dataHomeFor(temp.path(), documents);
  run.options.environment = {"PATH=/usr/bin:/bin"};
  run.options.environment.insert(run.options.environment.end(), home.environment.begin(), home.environment.end());
  // A sanitizer build of the tool needs the test run's sanitizer settings too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) run.options.environment.push_back(std::string(name) + "=" + value);
  }
  run.options.workingDirectory = utf8(temp.path());
  if (!home.error.empty()) run.error = home.error;
  // Checked last, so a missing temporary folder wins over an error from the data home.
  if (!temp.error().empty()) run.error = temp.error();
  return run;
}

WriteBlock blockWrites(const fs::path& file, const TempDir& temp, ChildOptions& run, Holder) {
  std::error_code ec;
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, ec);
  if (ec) return {"cannot make " + utf8(file) + " read-only: " + ec.message(), nullptr};
  // For any other user the file mode is enough, and the run stays as it was.
  if (::geteuid() != 0) return {};

  // Root writes read-only files anyway: the child becomes "nobody", which then needs its own
  // copy of the tool (the build tree may be closed to it) and the whole tree.
  const passwd* user = ::getpwnam("nobody");
  if (!user || user->pw_uid == 0) return {"no unprivileged user \"nobody\" to run the tool as", nullptr};
  const fs::path tool = temp.path() / "tool" / fs::path(run.program).filename();
  fs::create_directories(tool.parent_path(), ec);
  if (!ec) fs::copy_file(run.program, tool, fs::copy_options::overwrite_existing, ec);
  if (ec) return {"cannot copy the tool: " + ec.message(), nullptr};
  run.program = utf8(tool);

  // The iterator below does not yield the root folder itself, so that is handed over separately.
  if (::lchown(temp.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
    return {"cannot hand " + utf8(temp.path()) + " over", nullptr};
  }
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temp.path(), ec)) {
    // lchown changes a link itself, not its target. The tool was copied before this walk, so the
    // copy changes owner too.
    if (::lchown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
      return {"cannot hand " + utf8(entry.path()) + " over", nullptr};
    }
  }
  if (ec) return {"cannot walk " + utf8(temp.path()) + ": " + ec.message(), nullptr};
  // Set only once the whole tree has changed hands; the error returns above leave the child's user
  // alone.
  run.runAs = UserIds{user->pw_uid, user->pw_gid};
  return {};
}

}  // namespace flightmode::test
