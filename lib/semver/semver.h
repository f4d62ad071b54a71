#pragma once

// Semantic versions (major.minor.patch, an optional pre-release part after
// "-" and optional build metadata after "+"), parsed by the strict 2.0.0
// grammar and written back in the same form.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace mirelkin::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers, without the leading "-" / "+"; empty when absent.
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  friend bool operator==(const Version&, const Version&) = default;
};

enum class ParseErrorKind {
  empty,                 // the text is empty
  unexpected_character,  // a character that the grammar does not allow at this place
  unexpected_end,        // the text ends where a number or an identifier must follow
  leading_zero,          // a numeric part or numeric pre-release identifier starts with "0"
  overflow,              // a version number does not fit in 64 bits
  empty_identifier,      // two dots in a row, or a dot at the end of a part
};

// A refusal: what was wrong, where (byte offset into the text) and a text for people.
struct ParseError {
  ParseErrorKind kind;
  std::size_t position = 0;
  std::string message;
};

// Parses `text` as a whole; surrounding blanks are refused like any other
// character. Any thread.
std::expected<Version, ParseError> parse(std::string_view text);

// Writes `version` as "major.minor.patch[-pre.release][+build.metadata]".
// Any thread.
std::string to_string(const Version& version);

}  // namespace mirelkin::semver
