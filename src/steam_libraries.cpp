/*
 * Loads a library list under a size cap and picks the library paths out of it. readLibraryFolders
 * gathers the text piece by piece; parseLibraryFolders then pulls tokens from nextToken and tracks
 * its place with a depth and a waiting key. nextToken keeps no state of its own: the position
 * belongs to the caller and has to be passed on unchanged between calls. An error drops whatever
 * was collected before it, so a caller gets either a complete result or a reason.
 */
#include "steam_libraries.h"

#include <algorithm>

namespace flightmode {
namespace {

enum class TokenKind { end, open, close, string, error };

struct Token {
  TokenKind kind = TokenKind::end;
  std::string text;   // a string's value, escapes undone; the reason for an error
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A slash is not in this set, so "//" starts a comment only where a token could begin; "a//b" is
// one bare token.
bool endsBareToken(char c) { return isSpace(c) || c == '{' || c == '}' || c == '"'; }

// One token from `pos` on; moves `pos` past it. Loops only: no input can deepen the stack.
Token nextToken(std::string_view text, std::size_t& pos) {
  for (;;) {
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    if (pos + 1 < text.size() && text[pos] == '/' && text[pos + 1] == '/') {
      const std::size_t lf = text.find('\n', pos);
      // A comment on the last line may lack a newline and then runs to the end of the text. The
      // loop starts over because more blanks or comments can follow.
      pos = lf == std::string_view::npos ? text.size() : lf + 1;
      continue;
    }
    break;
  }
  if (pos == text.size()) return {TokenKind::end, {}};
  const char c = text[pos];
  if (c == '{') {
    ++pos;
    return {TokenKind::open, {}};
  }
  if (c == '}') {
    ++pos;
    return {TokenKind::close, {}};
  }
  Token token{TokenKind::string, {}};
  if (c != '"') {
    // The character here is no blank, brace or quote, so the loop below takes at least one
    // character and the caller moves forward with each token.
    const std::size_t start = pos;
    while (pos < text.size() && !endsBareToken(text[pos])) ++pos;
    token.text = text.substr(start, pos - start);
    return token;
  }
  for (++pos; pos < text.size(); ++pos) {
    char ch = text[pos];
    if (ch == '"') {
      ++pos;
      return token;
    }
    if (ch == '\\' && pos + 1 < text.size()) {
      const char next = text[pos + 1];
      // Other escapes keep their backslash: "\q" stays two characters, the backslash added now and
      // the "q" on the next round.
      if (next == '\\' || next == '"' || next == 'n' || next == 't') {
        ch = next == 'n' ? '\n' : next == 't' ? '\t' : next;
        ++pos;
      }
    }
    token.text += ch;
  }
  return {TokenKind::error, "a quoted text is not closed"};
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The form of std::equal with both ends gives false for different lengths. Only ASCII letters
  // are folded, so the locale plays no part.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
    return lower(x) == lower(y);
  });
}

LibraryFoldersResult failure(std::string error) { return {{}, std::move(error)}; }

}  // namespace

LibraryFoldersResult parseLibraryFolders(std::string_view text) {
  if (text.size() > kMaxLibraryFoldersSize) return failure("the file is larger than a library list can be");
  if (text.find('\0') != std::string_view::npos) return failure("the file holds a NUL byte");
  // Left in place, the byte order mark would be read as a bare token before the first quote and be
  // taken for the first key.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  // A flat walk: `depth` counts the open blocks, and a key waits for its value or its block.
  std::vector<std::string> paths;
  std::size_t pos = 0;
  std::size_t depth = 0;
  // Strings alternate between key and value: the first sets this, and the next string or an
  // opening brace clears it.
  bool haveKey = false;
  std::string key;
  for (;;) {
    Token token = nextToken(text, pos);
    switch (token.kind) {
      case TokenKind::error:
        return failure(std::move(token.text));
      case TokenKind::end:
        if (depth != 0 || haveKey) return failure("the file ends inside a block");
        return {std::move(paths), {}};
      case TokenKind::open:
        if (!haveKey) return failure("a block without a name");
        // Raised before the test, so 16 open blocks pass and the seventeenth fails.
        if (++depth > kMaxLibraryFoldersDepth) return failure("blocks nested too deep");
        haveKey = false;
        break;
      case TokenKind::close:
        if (haveKey) return failure("a name without a value");
        if (depth == 0) return failure("a block closed that was never opened");
        --depth;
        break;
      case TokenKind::string:
        if (!haveKey) {
          key = std::move(token.text);
          haveKey = true;
          break;
        }
        // Cleared before the path is judged, so that a value uses up its key whether or not it is
        // kept. With `libraryfolders { 0 { path /a } }` the depth is 2 when "/a" arrives; a "path"
        // at another depth, or one that does not start with a slash, is passed over without an
        // error.
        haveKey = false;
        // Top-level block, then a library's block: the library's own settings.
        if (depth == 2 && equalsIgnoringCase(key, "path") && token.text.starts_with('/') &&
            std::find(paths.begin(), paths.end(), token.text) == paths.end()) {
          // Reached only by a path not yet in the list, so a repeat after the 64th is harmless
          // while a 65th different one is an error.
          if (paths.size() == kMaxSteamLibraries) return failure("more libraries than Steam allows");
          paths.push_back(std::move(token.text));
        }
        break;
    }
  }
}

LibraryListText readLibraryFolders(const std::string& path, const ReadStep& read) {
  OpenResult opened = openForReading(path);
  if (!opened.error.empty()) return {{}, std::move(opened.error)};
  std::string text;
  char buffer[16384];
  for (;;) {
    ReadResult got = read(opened.file, buffer, sizeof buffer);
    if (!got.error.empty()) return {{}, std::move(got.error)};
    if (got.count == 0) return {std::move(text), {}};
    // Tested before the append, so `text` never grows past the cap; a file of exactly that size is
    // still accepted.
    if (text.size() + got.count > kMaxLibraryFoldersSize) return {{}, "larger than a library list can be"};
    text.append(buffer, got.count);
  }
}

}  // namespace flightmode
