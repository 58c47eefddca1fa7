// parseRegOutput on any bytes, with a USERPROFILE value (or none) taken from the input.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "documents_folder.h"
#include "fuzz_check.h"

namespace flightmode::fuzz {
namespace {

// Every character with Unicode's White_Space property, as UTF-8.
constexpr std::string_view kSpaces[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::size_t spacePrefix(std::string_view text) {
  for (std::string_view space : kSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t spaceSuffix(std::string_view text) {
  for (std::string_view space : kSpaces) {
    if (text.ends_with(space)) return space.size();
  }
  return 0;
}

// Matching whole sequences at the ends is enough: where a space's bytes end (or start) the text,
// no other valid UTF-8 sequence can.
std::string_view trim(std::string_view text) {
  while (std::size_t n = spacePrefix(text)) text.remove_prefix(n);
  while (std::size_t n = spaceSuffix(text)) text.remove_suffix(n);
  return text;
}

std::string expand(std::string_view text, std::string_view profile) {
  std::string result;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i).starts_with(kProfileReference)) {
      result += profile;
      i += kProfileReference.size();
    } else {
      result += text[i++];
    }
  }
  return result;
}

}  // namespace
}  // namespace flightmode::fuzz

// Input: one byte whose top bit says whether USERPROFILE is set and whose low bits give its
// length, that many bytes of profile, then the registry tool's output.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace flightmode;
  using namespace flightmode::fuzz;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t profileLength = std::min<std::size_t>(data[0] & 0x7F, input.size());
  const ExactBuffer profile(input.substr(0, profileLength));
  const ExactBuffer output(input.substr(profileLength));
  const bool profileSet = (data[0] & 0x80) == 0;

  const DocumentsPathResult result = parseRegOutput(
      output.view(), profileSet ? std::optional<std::string_view>(profile.view()) : std::nullopt);

  const std::string_view text = output.view();
  const std::size_t first = text.find(kExpandMarker);
  if (first == std::string_view::npos) {
    check(!result.error.empty(), "no marker but no error");
    check(result.path.empty(), "no marker but a path");
    return 0;
  }
  check(result.error.empty(), "a marker and still an error");
  check(spacePrefix(result.path) == 0 && spaceSuffix(result.path) == 0, "white space left at an end");

  const std::size_t start = first + kExpandMarker.size();
  const std::size_t second = text.find(kExpandMarker, start);
  const std::string_view piece =
      text.substr(start, second == std::string_view::npos ? std::string_view::npos : second - start);
  check(result.path == trim(expand(piece, profileSet ? profile.view() : std::string_view())),
        "path is not the trimmed, expanded text between the markers");
  return 0;
}
