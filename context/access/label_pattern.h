#pragma once

// Glob patterns over window and web view labels. A pattern is matched
// against the whole label, byte by byte and case-sensitively: "*" matches
// any run of characters (none included), "?" any one character, and
// "[...]" one character of a class ("a-z" ranges; "!" or "^" first negates;
// a "]" right after the opening bracket, or after the negation, is literal).
// A compiled pattern is an immutable value, safe to share between threads.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mirelkin::context::access {

class LabelPattern {
 public:
  // Compiles `text`. Gives an error text for a bracket that is never closed.
  // Any thread.
  static std::expected<LabelPattern, std::string> compile(std::string_view text);

  // Whether `label` as a whole matches. Any thread.
  bool matches(std::string_view label) const;

  // The text the pattern was compiled from. Any thread.
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum class Kind { literal, any_one, any_run, char_class } kind;
    char literal = 0;
    bool negated = false;
    // Inclusive byte ranges of a class; a single character is a range of one.
    std::vector<std::pair<unsigned char, unsigned char>> ranges;
  };

  bool token_matches(const Token& token, char c) const;

  std::string text_;
  std::vector<Token> tokens_;
  // Patterns with no wildcard at all compare as plain text.
  bool plain_ = true;
};

}  // namespace mirelkin::context::access
