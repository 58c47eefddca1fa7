// UTF-8 <-> UTF-16 at the Windows API boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flightmode {

// Invalid UTF-8 becomes U+FFFD. A NUL byte gives nothing: the system would cut the text there.
std::optional<std::wstring> toWide(std::string_view utf8);

// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::wstring_view wide);

// Bytes in a Windows code page to UTF-8.
std::string codePageToUtf8(std::string_view bytes, unsigned codePage);

// One command-line argument, quoted so that CommandLineToArgvW gives it back unchanged.
std::wstring quoteArgument(std::wstring_view argument);

}  // namespace flightmode
