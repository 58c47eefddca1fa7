// Compares two byte strings of any size with a report of bounded length: googletest's own
// diff of two multi-megabyte strings can take more memory than the machine has.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace flightmode::test {

// Up to 32 bytes from `at`, printable ASCII as it is and every other byte as \xNN.
inline std::string excerpt(std::string_view bytes, std::size_t at) {
  std::string text;
  for (std::size_t i = at; i < bytes.size() && i < at + 32; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return "\"" + text + "\"";
}

inline ::testing::AssertionResult sameBytes(std::string_view actual, std::string_view expected) {
  const std::size_t common = std::min(actual.size(), expected.size());
  const std::size_t at =
      static_cast<std::size_t>(std::mismatch(actual.begin(), actual.begin() + common, expected.begin()).first -
                               actual.begin());
  if (at == common && actual.size() == expected.size()) return ::testing::AssertionSuccess();
  const std::size_t from = at < 8 ? 0 : at - 8;
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected, first difference at offset "
         << at << "; from offset " << from << ": " << excerpt(actual, from) << " where "
         << excerpt(expected, from) << " was expected";
}

inline ::testing::AssertionResult sameBytes(const std::optional<std::string>& actual, std::string_view expected) {
  if (!actual) return ::testing::AssertionFailure() << "the file could not be read";
  return sameBytes(std::string_view(*actual), expected);
}

}  // namespace flightmode::test
