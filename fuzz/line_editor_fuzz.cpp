// splitLines + editcfg: what a config.cfg of any bytes turns into, and what a second run does;
// and flushEdit, which the tool runs, giving the same bytes in a real file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config_update.h"
#include "fuzz_check.h"

namespace flightmode::fuzz {
namespace {

// The file as LF-separated pieces, CR included; no piece follows a final LF.
std::vector<std::string_view> pieces(std::string_view bytes) {
  std::vector<std::string_view> result;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    result.push_back(bytes.substr(pos, end - pos));
    pos = end + 1;
  }
  return result;
}

bool holds(std::string_view line, std::string_view text) { return line.find(text) != std::string_view::npos; }

// Lines near the 64 KiB limit are out of reach of libFuzzer's usual input sizes: a first byte
// of 0xFC..0xFF splices a run of 65,534..65,537 'x' into the text, at a place the next two
// bytes choose.
std::string fileBytes(const std::uint8_t* data, std::size_t size) {
  if (size < 3 || data[0] < 0xFC) return std::string(reinterpret_cast<const char*>(data), size);
  std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::size_t at = ((std::size_t{data[1]} << 8) | data[2]) % (text.size() + 1);
  text.insert(at, std::string(kMaxLineLength - 1 + (data[0] - 0xFC), 'x'));
  return text;
}

// What reading the edited file again gives: a CR before a LF belongs to the line end, a final
// LF ends the last line and a final CR without LF is dropped.
std::string rereadExpectation(std::string text) {
  for (std::size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos; ++pos) text.erase(pos, 1);
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  } else if (!text.empty() && text.back() == '\r') {
    text.pop_back();
  }
  return text;
}

// One file for the whole run, in a folder of its own that is removed at exit.
const std::string& scratchFile() {
  static const std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "flightmode-fuzz-XXXXXX").string();
    check(::mkdtemp(folder.data()) != nullptr, "cannot make a scratch folder");
    static const std::string removeAtExit = folder;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return folder + "/config.cfg";
  }();
  return path;
}

void putFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check(out.good(), "cannot write the scratch file");
}

std::string getFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace
}  // namespace flightmode::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace flightmode;
  using namespace flightmode::fuzz;
  const ExactBuffer file(fileBytes(data, size));
  const std::string_view bytes = file.view();
  const std::vector<std::string_view> raw = pieces(bytes);

  bool tooLong = false;
  for (std::string_view piece : raw) tooLong = tooLong || piece.size() > kMaxLineLength;

  const std::string& path = scratchFile();
  putFile(path, bytes);
  const FlushResult flushed = flushEdit(path);
  const std::string flushedBytes = getFile(path);

  SplitResult split = splitLines(bytes);
  if (tooLong) {
    check(!split.error.empty(), "a line of 65,536 bytes or more is accepted");
    check(split.lines.empty(), "a refused file still yields lines");
    check(!flushed.ok && !flushed.error.empty(), "flushEdit accepts an over-long line");
    check(flushedBytes == bytes, "flushEdit touches a refused file");
    return 0;
  }
  check(split.error.empty(), "a file without over-long lines is refused");
  check(split.lines.size() == raw.size(), "line count differs from the LF count");
  for (std::size_t i = 0; i < raw.size(); ++i) {
    std::string_view expected = raw[i];
    if (!expected.empty() && expected.back() == '\r') expected.remove_suffix(1);
    check(split.lines[i] == expected, "a line is not its piece less one final CR");
  }

  const std::vector<std::string_view> lines = split.lines;
  const std::string edited = editcfg(split.lines);
  check(flushed.ok && flushed.error.empty(), "flushEdit fails on a file it can read");
  check(flushedBytes == edited, "flushEdit writes other bytes than editcfg gives");

  // The edited text, cut at LF, is the original lines in place followed by the appended ones.
  std::vector<std::string_view> out = pieces(edited);
  if (edited.empty() || edited.back() == '\n') out.push_back({});
  bool sawDeveloper = false;
  bool sawConsole = false;
  check(out.size() >= lines.size(), "lines were lost");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (holds(lines[i], kDeveloperSearch)) {
      check(out[i] == kDeveloperLine, "a developer line is not replaced in place");
      sawDeveloper = true;
    } else if (holds(lines[i], kConsoleSearch)) {
      check(out[i] == kConsoleLine, "a console line is not replaced in place");
      sawConsole = true;
    } else {
      check(out[i] == lines[i], "an unrelated line changed or moved");
    }
  }
  std::vector<std::string_view> appended;
  if (!sawDeveloper) appended.push_back(kDeveloperLine);
  if (!sawConsole) appended.push_back(kConsoleLine);
  check(out.size() == lines.size() + appended.size(), "wrong number of lines appended");
  for (std::size_t i = 0; i < appended.size(); ++i) {
    check(out[lines.size() + i] == appended[i], "appended lines wrong or out of order");
  }
  if (!edited.empty() && edited.back() == '\n') {
    check(appended.empty() && !lines.empty() && lines.back().empty(),
          "a final LF without an empty last line");
  }

  // A second run changes only what re-reading the lines does.
  const ExactBuffer again(edited);
  SplitResult second = splitLines(again.view());
  check(second.error.empty(), "the edited text is refused");
  check(editcfg(second.lines) == rereadExpectation(edited), "a second run changes more than line ends");
  return 0;
}
