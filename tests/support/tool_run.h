// What the end-to-end tests need around a run of the built tool: temporary folders, file bytes,
// and the per-platform way to point the tool at a Documents folder of the test's own
// (tool_run_posix.cpp, tool_run_win32.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "child_process.h"

namespace flightmode::test {

namespace fs = std::filesystem;

// A fresh folder, removed with all it holds when the test is done.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const fs::path& path() const { return path_; }
  const std::string& error() const { return error_; }  // empty when the folder was made

 private:
  fs::path path_;
  std::string error_;
};

std::string utf8(const fs::path& path);
fs::path pathFromUtf8(std::string_view text);

// Creates the parent folders as needed; false on failure.
bool writeBytes(const fs::path& file, std::string_view bytes);
std::optional<std::string> readBytes(const fs::path& file);

// A file of `size` zero bytes that takes no room on disk; false on failure.
bool makeSparseFile(const fs::path& file, std::uintmax_t size);

// A file of the build tree (as CMake names it), named the way this platform's programs see it.
std::string buildTreePath(std::string_view hostPath);

struct ToolRun {
  ChildOptions options;
  std::string error;  // empty when the run is ready
};

// A run of the built tool whose Documents folder is `documents`, working in `temp`, with stdin
// at its end. POSIX: HOME and, where the system reads it, XDG_DATA_HOME (data_home.h). Windows:
// a fake registry tool in temp\bin answers the lookup with `documents`, and USERPROFILE is
// temp\profile.
ToolRun toolRun(const TempDir& temp, const fs::path& documents);

// Sets, replaces or (with nullopt) removes one variable of the child's environment.
void setEnvironment(ChildOptions& run, std::string_view name, std::optional<std::string_view> value);

// Keeps the tool in `run` from opening `file` for writing while `hold` lives, reading still
// allowed. Windows: the test holds the file open, as `by` says. POSIX, where locks are advisory:
// the file is made read-only and, when the test is root, the child drops to an unprivileged user
// that owns the temporary tree.
struct WriteBlock {
  std::string error;  // empty when the block is in place
  std::shared_ptr<void> hold;
};
enum class Holder {
  reader,  // open for reading, sharing reads only
  writer,  // open and mapped for writing, sharing reads and writes
};
WriteBlock blockWrites(const fs::path& file, const TempDir& temp, ChildOptions& run, Holder by = Holder::reader);

}  // namespace flightmode::test
