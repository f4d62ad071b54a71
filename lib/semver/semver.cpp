/*
 * Parses a semantic version with a Parser that walks the text through a single position pos_. run
 * reads major, dot, minor, dot, patch in that order, then an optional "-" part, then an optional
 * "+" part, and refuses anything left. Each step stops at the first error and returns a ParseError
 * with a kind, an offset and a message. to_string writes a Version back in the same form.
 */
#include "lib/semver/semver.h"

#include <limits>
#include <string>

namespace mirelkin::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII letters, digits and hyphen; a dot separates identifiers and is not one of these.
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::unexpected<ParseError> refuse(ParseErrorKind kind, std::size_t position, std::string message) {
  return std::unexpected(ParseError{kind, position, std::move(message)});
}

// Feeds error messages; any position at or past the end reads "end of text".
std::string describe(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return "end of text";
  return std::string("character '") + text[pos] + "' at " + std::to_string(pos);
}

std::string str(std::string_view s) { return std::string(s); }

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::expected<Version, ParseError> run() {
    if (text_.empty()) return refuse(ParseErrorKind::empty, 0, "empty version text");
    Version v;
    auto major = number("major");
    if (!major) return std::unexpected(major.error());
    v.major = *major;
    if (auto dot = expect_dot("major"); !dot) return std::unexpected(dot.error());
    auto minor = number("minor");
    if (!minor) return std::unexpected(minor.error());
    v.minor = *minor;
    if (auto dot = expect_dot("minor"); !dot) return std::unexpected(dot.error());
    auto patch = number("patch");
    if (!patch) return std::unexpected(patch.error());
    v.patch = *patch;

    // The pre-release part is tried only before the build part. In "1.0.0+b-c" the hyphen
    // therefore stays inside the build identifier "b-c".
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
      auto ids = identifiers("pre-release", true);
      if (!ids) return std::unexpected(ids.error());
      v.pre_release = std::move(*ids);
    }
    if (pos_ < text_.size() && text_[pos_] == '+') {
      ++pos_;
      auto ids = identifiers("build metadata", false);
      if (!ids) return std::unexpected(ids.error());
      v.build = std::move(*ids);
    }
    if (pos_ < text_.size()) {
      return refuse(ParseErrorKind::unexpected_character, pos_,
                    "unexpected " + describe(text_, pos_) + " after the version");
    }
    return v;
  }

 private:
  // Reads the longest run of digits at pos_. The kind and position of the error tell apart a
  // missing number from a wrong character.
  std::expected<std::uint64_t, ParseError> number(std::string_view what) {
    std::size_t start = pos_;
    if (pos_ >= text_.size()) {
      return refuse(ParseErrorKind::unexpected_end, pos_, "missing " + str(what) + " version number");
    }
    if (!is_digit(text_[pos_])) {
      return refuse(
          ParseErrorKind::unexpected_character, pos_,
          "unexpected " + describe(text_, pos_) + " while reading the " + str(what) + " version number");
    }
    std::uint64_t value = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Rejects the digit when value*10+digit would exceed 2^64-1. Example: at value
      // 1844674407370955161, digit 5 still fits and gives exactly the maximum, while digit 6 is
      // refused.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
        return refuse(ParseErrorKind::overflow, start, str(what) + " version number does not fit in 64 bits");
      }
      value = value * 10 + digit;
      ++pos_;
    }
    // Checked after the whole run is read, so "0" passes and "01" is refused at the offset of the
    // "0". A long run of zeros never overflows, so it ends here.
    if (pos_ - start > 1 && text_[start] == '0') {
      return refuse(ParseErrorKind::leading_zero, start,
                    "leading zero in the " + str(what) + " version number");
    }
    return value;
  }

  std::expected<void, ParseError> expect_dot(std::string_view after) {
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      return {};
    }
    // An error at the end of the text has kind unexpected_end, so "1.2" fails at offset 3 with
    // that kind.
    auto kind = pos_ >= text_.size() ? ParseErrorKind::unexpected_end : ParseErrorKind::unexpected_character;
    return refuse(kind, pos_,
                  "expected '.' after the " + str(after) + " version number, found " + describe(text_, pos_));
  }

  // Reads dot-separated identifiers and returns at the first character that is neither an
  // identifier character nor a dot, leaving pos_ on it for run. numeric_rule applies the
  // leading-zero rule, which holds for pre-release identifiers only.
  std::expected<std::vector<std::string>, ParseError> identifiers(std::string_view what, bool numeric_rule) {
    std::vector<std::string> out;
    for (;;) {
      std::size_t start = pos_;
      bool all_digits = true;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) {
        all_digits = all_digits && is_digit(text_[pos_]);
        ++pos_;
      }
      // An empty identifier at the end is unexpected_end ("1.0.0-" and "1.0.0-a." both fail at
      // their length). Before "." or "+" it is empty_identifier ("1.0.0-a..b" at offset 8).
      if (pos_ == start) {
        if (pos_ >= text_.size()) {
          return refuse(ParseErrorKind::unexpected_end, pos_,
                        "empty " + str(what) + " identifier at the end");
        }
        if (text_[pos_] == '.' || text_[pos_] == '+') {
          return refuse(ParseErrorKind::empty_identifier, pos_, "empty " + str(what) + " identifier");
        }
        return refuse(ParseErrorKind::unexpected_character, pos_,
                      "unexpected " + describe(text_, pos_) + " in " + str(what));
      }
      // Only identifiers made entirely of digits are refused here, so "0a" passes and "01" fails
      // at its first character.
      if (numeric_rule && all_digits && pos_ - start > 1 && text_[start] == '0') {
        return refuse(ParseErrorKind::leading_zero, start,
                      "leading zero in a numeric " + str(what) + " identifier");
      }
      out.emplace_back(text_.substr(start, pos_ - start));
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      return out;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

void append_joined(std::string& out, const std::vector<std::string>& ids) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += '.';
    out += ids[i];
  }
}

}  // namespace

std::expected<Version, ParseError> parse(std::string_view text) { return Parser(text).run(); }

// Numbers come out in decimal without leading zeros, so text that parse accepted is rebuilt
// character for character.
std::string to_string(const Version& version) {
  std::string out = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                    std::to_string(version.patch);
  if (!version.pre_release.empty()) {
    out += '-';
    append_joined(out, version.pre_release);
  }
  if (!version.build.empty()) {
    out += '+';
    append_joined(out, version.build);
  }
  return out;
}

}  // namespace mirelkin::semver
