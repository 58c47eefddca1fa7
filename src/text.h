// Small UTF-8 text helpers shared by the lookup and the tests.
#pragma once

#include <string>
#include <string_view>

namespace flightmode {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool isValidUtf8(std::string_view text);

// True for the characters that carry Unicode's White_Space property.
bool isUnicodeSpace(char32_t c);

// Strips Unicode white space from both ends. Bytes that are not valid UTF-8 never count as space.
std::string_view trimUnicodeSpace(std::string_view text);

// Replaces every non-overlapping occurrence of `from`, left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace flightmode
