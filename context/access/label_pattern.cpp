/*
 * Compiles a glob text into a list of tokens once, then matches labels against that list without
 * recursion. compile turns each star run, question mark, bracket class and literal byte into one
 * token, and clears plain_ as soon as a wildcard appears. A plain pattern is then matched by
 * comparing its text. Any other pattern is matched by walking the label and the tokens together,
 * with token_matches testing single-byte tokens.
 */
#include "context/access/label_pattern.h"

#include <cstddef>
#include <utility>

namespace mirelkin::context::access {

std::expected<LabelPattern, std::string> LabelPattern::compile(std::string_view text) {
  LabelPattern pattern;
  pattern.text_ = std::string(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    Token token{};
    if (c == '*') {
      // Runs of stars mean the same as one.
      if (!pattern.tokens_.empty() && pattern.tokens_.back().kind == Token::Kind::any_run) continue;
      token.kind = Token::Kind::any_run;
      pattern.plain_ = false;
    } else if (c == '?') {
      token.kind = Token::Kind::any_one;
      pattern.plain_ = false;
    } else if (c == '[') {
      token.kind = Token::Kind::char_class;
      std::size_t j = i + 1;
      // Negation counts only right after the bracket, so "[a!]" is a class of 'a' and '!'.
      if (j < text.size() && (text[j] == '!' || text[j] == '^')) {
        token.negated = true;
        ++j;
      }
      bool first = true;
      bool closed = false;
      while (j < text.size()) {
        const char member = text[j];
        // first stays true past the negation mark, so a ']' there is a member: "[]a]" is a class
        // of ']' and 'a'.
        if (member == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        // A range needs a third byte that is not ']'. In "[a-]" the '-' is a plain member and the
        // ']' closes the class. A reversed range such as "z-a" is swapped to a-z.
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          auto low = static_cast<unsigned char>(member);
          auto high = static_cast<unsigned char>(text[j + 2]);
          if (low > high) std::swap(low, high);
          token.ranges.emplace_back(low, high);
          j += 3;
        } else {
          const auto byte = static_cast<unsigned char>(member);
          token.ranges.emplace_back(byte, byte);
          ++j;
        }
      }
      if (!closed) {
        return std::unexpected("label pattern \"" + std::string(text) + "\": unclosed character class");
      }
      // i lands on the closing ']', and the for loop's increment then moves past it.
      i = j;
      pattern.plain_ = false;
    } else {
      token.kind = Token::Kind::literal;
      token.literal = c;
    }
    pattern.tokens_.push_back(std::move(token));
  }
  return pattern;
}

bool LabelPattern::token_matches(const Token& token, char c) const {
  switch (token.kind) {
    case Token::Kind::literal:
      return token.literal == c;
    case Token::Kind::any_one:
      return true;
    case Token::Kind::char_class: {
      const auto byte = static_cast<unsigned char>(c);
      bool in = false;
      for (const auto& [low, high] : token.ranges) {
        if (byte >= low && byte <= high) {
          in = true;
          break;
        }
      }
      // The result flips when negated: for "[!a-c]", 'b' lies in a range, so in is true and the
      // result is false.
      return in != token.negated;
    }
    case Token::Kind::any_run:
      // Star tokens never reach here, because matches handles them before calling this.
      break;
  }
  return false;
}

bool LabelPattern::matches(std::string_view label) const {
  if (plain_) return label == text_;
  // Greedy matching with one backtrack point (the last star) is enough for
  // globs and stays linear-ish; no recursion.
  std::size_t t = 0;
  std::size_t l = 0;
  // tokens_.size() marks that no star has been seen yet.
  std::size_t star_token = tokens_.size();
  std::size_t star_label = 0;
  while (l < label.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) {
      star_token = t++;
      star_label = l;
    } else if (t < tokens_.size() && token_matches(tokens_[t], label[l])) {
      ++t;
      ++l;
    } else if (star_token != tokens_.size()) {
      t = star_token + 1;
      l = ++star_label;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) ++t;
  return t == tokens_.size();
}

}  // namespace mirelkin::context::access
