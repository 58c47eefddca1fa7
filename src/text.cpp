/*
 * Decodes UTF-8 by hand, one sequence at a time; validation and white-space trimming are built on
 * that decoder, while replacement works on plain bytes. The decoder reports a malformed sequence
 * as length 0, which makes the validator return false and the trimmer stop. The trimmer returns a
 * view into the caller's text, so that text must outlive the result.
 */
#include "text.h"

#include <cstdint>

namespace flightmode {
namespace {

struct Decoded {
  char32_t codePoint;
  std::size_t length;  // 0 when the bytes at the position are not a valid sequence
};

// `pos` must be below text.size(): the lead byte is read before any length check.
Decoded decodeAt(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  char32_t codePoint = 0;
  char32_t minimum = 0;
  // C0 and C1 could only start overlong forms, so they fall through to the refusal, as do stray
  // continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() - pos < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return {0, 0};
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  // E0 80 80 gets through the loop as code point 0, below the minimum of 0x800, and is refused
  // here.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return {0, 0};
  }
  return {codePoint, length};
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<std::uint8_t>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decodeAt(text, pos);
    if (d.length == 0) return false;
    pos += d.length;
  }
  return true;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimUnicodeSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decodeAt(text, begin);
    if (d.length == 0 || !isUnicodeSpace(d.codePoint)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // A sequence is at most four bytes: find the one that ends exactly at `end`.
    bool trimmed = false;
    for (std::size_t length = 1; length <= 4 && length <= end - begin; ++length) {
      // Cutting the view at `end` hides bytes already trimmed. For a final E3 80 80, lengths 1 and
      // 2 start on a continuation byte and fail; length 3 decodes to U+3000.
      const Decoded d = decodeAt(text.substr(0, end), end - length);
      if (d.length == length) {
        if (isUnicodeSpace(d.codePoint)) {
          end -= length;
          trimmed = true;
        }
        break;
      }
    }
    if (!trimmed) break;
  }
  return text.substr(begin, end - begin);
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  // An empty `from` would match at `pos` without moving it, and the loop would never end.
  if (from.empty()) return std::string(text);
  std::size_t pos = 0;
  for (std::size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, pos)) {
    result.append(text, pos, hit - pos);
    result.append(to);
    pos = hit + from.size();
  }
  result.append(text, pos);
  return result;
}

}  // namespace flightmode
