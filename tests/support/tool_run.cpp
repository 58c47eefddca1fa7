/*
 * Makes and removes a test's temporary folder, moves whole files between disk and memory, converts
 * paths to and from UTF-8 and edits a child's environment list. Failures of the folder and file
 * helpers come back as an error text, false or nullopt.
 */
#include "tool_run.h"

#include <fstream>
#include <iterator>
#include <random>

namespace flightmode::test {

TempDir::TempDir() {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    error_ = "no temporary folder: " + ec.message();
    return;
  }
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("flightmode-test-" + std::to_string(random()));
    // False without an error means the folder already exists: it is not adopted, and another
    // number is tried.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  error_ = "cannot create a folder in " + utf8(base) + ": " + ec.message();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path pathFromUtf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

bool writeBytes(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  // The error code is not looked at: if the folder is missing, the open below fails and fail()
  // reports it.
  fs::create_directories(file.parent_path(), ec);
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so a late write error still counts.
  stream.close();
  return !stream.fail();
}

std::optional<std::string> readBytes(const fs::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) return std::nullopt;
  return bytes;
}

void setEnvironment(ChildOptions& run, std::string_view name, std::optional<std::string_view> value) {
  const std::string prefix = std::string(name) + "=";
  // The prefix includes '=', so setting HOME leaves HOMEPATH alone; duplicates of the name all go.
  std::erase_if(run.environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
  if (value) run.environment.push_back(prefix + std::string(*value));
}

}  // namespace flightmode::test
