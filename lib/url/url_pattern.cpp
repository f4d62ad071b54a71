/*
 * Compiles and matches URL patterns. Each component's pattern string is tokenized and parsed into
 * parts, which become an ICU regular expression and a canonical pattern string. Fixed text is
 * canonicalized by callbacks that run the URL parser on a scratch record, starting from that
 * component's state. ConstructorStringParser splits a whole pattern string into eight components,
 * process_init merges them with a base URL, and UrlPattern::create compiles each into a shared
 * immutable Compiled object. Matching turns the input into eight strings and tests each component
 * in turn; PatternError exceptions become std::expected errors at the API.
 */
#include "lib/url/url_pattern.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <functional>

#include "lib/text/utf8.h"
#include "lib/url/url_internal.h"

namespace mirelkin::url {
namespace {

// Thrown inside this file only and turned into an error value at the API.
struct PatternError {
  std::string message;
};

// The API functions below catch PatternError and turn it into an error value or a no-match.
[[noreturn]] void fail(std::string message) { throw PatternError{std::move(message)}; }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Decodes the code point at byte offset `i` of valid UTF-8; sets `len`.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  // The lead byte gives the sequence length, and the mask 0x7F >> n keeps its 5, 4 or 3 payload
  // bits. Continuation bytes past the end are not read, but len still reports the full length, so
  // the input is expected to be valid UTF-8.
  int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t cp = b & (0x7F >> n);
  for (int k = 1; k < n && i + static_cast<size_t>(k) < s.size(); ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
  len = static_cast<size_t>(n);
  return cp;
}

// Returns 0 for an empty string, which the name-code-point check does not accept.
char32_t first_code_point(std::string_view s) {
  size_t len;
  return s.empty() ? 0 : decode_at(s, 0, len);
}

// Group-name rules: '$' and '_' anywhere, ID_Start first, then ID_Continue plus ZWNJ and ZWJ.
bool is_valid_name_code_point(char32_t cp, bool first) {
  if (cp == '$' || cp == '_') return true;
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START);
  return cp == 0x200C || cp == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_CONTINUE);
}

// ---------------------------------------------------------------- tokenizer

enum class TokenType {
  open,
  close,
  regexp,
  name,
  character,
  escaped_char,
  // '+' and '?'. '*' has its own type because it may also be a full wildcard.
  other_modifier,
  asterisk,
  end,
  // Only produced under the lenient policy, for input the strict policy rejects.
  invalid_char
};

struct Token {
  TokenType type;
  size_t index;  // byte offset into the input
  // The token text: the code point itself, the escaped code point without its backslash, the name
  // without ':', or the regexp between its parentheses. The end token has an empty value.
  std::string value;
};

// strict throws on a tokenizing error; lenient records an invalid_char token and carries on.
enum class Policy { strict, lenient };

// Splits a pattern into tokens in one pass. Each add() records a token starting at index_ and
// moves index_ to the given position, which is what advances the main loop.
class Tokenizer {
 public:
  Tokenizer(std::string_view input, Policy policy) : input_(input), policy_(policy) {}

  std::vector<Token> run() {
    while (index_ < input_.size()) {
      seek_and_get_next(index_);
      if (cp_ == '*') {
        add_default_position_and_length(TokenType::asterisk);
      } else if (cp_ == '+' || cp_ == '?') {
        add_default_position_and_length(TokenType::other_modifier);
      } else if (cp_ == '\\') {
        // A backslash as the last byte has nothing to escape. In lenient mode it becomes an
        // invalid_char token of the backslash alone.
        if (index_ == input_.size() - 1) {
          tokenizing_error(next_, index_);
          continue;
        }
        // The token's value is the escaped code point only, while its index stays at the
        // backslash.
        size_t escaped_index = next_;
        get_next();
        add_default_length(TokenType::escaped_char, next_, escaped_index);
      } else if (cp_ == '{') {
        add_default_position_and_length(TokenType::open);
      } else if (cp_ == '}') {
        add_default_position_and_length(TokenType::close);
      } else if (cp_ == ':') {
        // A name is the longest run of name code points after ':'. A ':' followed by none, as in
        // ":/", is an error.
        size_t name_position = next_, name_start = name_position;
        while (name_position < input_.size()) {
          seek_and_get_next(name_position);
          bool first = name_position == name_start;
          if (!is_valid_name_code_point(cp_, first)) break;
          name_position = next_;
        }
        if (name_position <= name_start) {
          tokenizing_error(name_start, index_);
          continue;
        }
        add_default_length(TokenType::name, name_position, name_start);
      } else if (cp_ == '(') {
        // On error, tokenize_regexp has already emitted an invalid_char token and moved index_, so
        // the loop just continues.
        if (!tokenize_regexp()) continue;
      } else {
        add_default_position_and_length(TokenType::character);
      }
    }
    // The end token always comes last, with an empty value at the input's size; both parsers
    // depend on it.
    add_default_length(TokenType::end, index_, index_);
    return std::move(tokens_);
  }

 private:
  // Returns false when a tokenizing error was recorded.
  bool tokenize_regexp() {
    // Scans from just after '(' to its matching ')', counting nesting depth. Errors are non-ASCII
    // code points (also after a backslash), a '?' right after the opening '(', and a trailing
    // backslash. So are a nested '(' not followed by '?', unbalanced parentheses and an empty
    // group.
    int depth = 1;
    size_t position = next_, start = position;
    bool error = false;
    while (position < input_.size()) {
      seek_and_get_next(position);
      if (cp_ >= 0x80) {
        // In lenient mode tokenizing_error(start, index_) makes an invalid_char token of just the
        // "(" and resumes right after it, so the rest is retokenized normally.
        tokenizing_error(start, index_);
        error = true;
        break;
      }
      if (position == start && cp_ == '?') {
        tokenizing_error(start, index_);
        error = true;
        break;
      }
      if (cp_ == '\\') {
        if (position == input_.size() - 1) {
          tokenizing_error(start, index_);
          error = true;
          break;
        }
        get_next();
        if (cp_ >= 0x80) {
          tokenizing_error(start, index_);
          error = true;
          break;
        }
        position = next_;
        continue;
      }
      if (cp_ == ')') {
        --depth;
        if (depth == 0) {
          position = next_;
          break;
        }
      } else if (cp_ == '(') {
        ++depth;
        if (position == input_.size() - 1) {
          tokenizing_error(start, index_);
          error = true;
          break;
        }
        // The '?' is only peeked at, and next_ is restored, so it is scanned again as an ordinary
        // character of the regexp.
        size_t temporary = next_;
        get_next();
        if (cp_ != '?') {
          tokenizing_error(start, index_);
          error = true;
          break;
        }
        next_ = temporary;
      }
      position = next_;
    }
    if (error) return false;
    if (depth != 0) {
      tokenizing_error(start, index_);
      return false;
    }
    // position is just past the closing ')', so the value excludes both parentheses. For "(a+)" at
    // offset 0, start is 1, position is 4, length is 2 and the value is "a+".
    size_t length = position - start - 1;
    if (length == 0) {
      tokenizing_error(start, index_);
      return false;
    }
    add(TokenType::regexp, position, start, length);
    return true;
  }

  void get_next() {
    size_t len;
    cp_ = decode_at(input_, next_, len);
    next_ += len;
  }
  void seek_and_get_next(size_t index) {
    next_ = index;
    get_next();
  }
  // Records a token at index_ whose value is the bytes [value_position, value_position +
  // value_length), then resumes at next_position.
  void add(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
    tokens_.push_back(Token{type, index_, std::string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_default_length(TokenType type, size_t next_position, size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default_position_and_length(TokenType type) { add_default_length(type, next_, index_); }
  // In lenient mode the invalid_char token covers [value_position, next_position), and scanning
  // resumes at next_position.
  void tokenizing_error(size_t next_position, size_t value_position) {
    if (policy_ == Policy::strict) fail("invalid pattern: unexpected character");
    add_default_length(TokenType::invalid_char, next_position, value_position);
  }

  std::string_view input_;
  Policy policy_;
  std::vector<Token> tokens_;
  // index_ is the byte offset where the current token starts; next_ is the offset just past the
  // code point held in cp_.
  size_t index_ = 0, next_ = 0;
  char32_t cp_ = 0;
};

// ----------------------------------------------------------- pattern parser

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

// One piece of a parsed pattern. value holds the canonicalized text for fixed_text, the regexp
// source for regexp, and nothing for wildcards. name is set only for groups, as written or as a
// number for unnamed ones. prefix and suffix are canonicalized text matched around the group.
struct Part {
  PartType type;
  std::string value;
  Modifier modifier;
  std::string name, prefix, suffix;
};

// delimiter ends a segment wildcard. prefix is the character that attaches to a following group,
// "/" for pathnames. ignore_case selects case-insensitive matching.
struct Options {
  std::string delimiter, prefix;
  bool ignore_case = false;
};

const char* modifier_string(Modifier m) {
  switch (m) {
    case Modifier::optional:
      return "?";
    case Modifier::zero_or_more:
      return "*";
    case Modifier::one_or_more:
      return "+";
    case Modifier::none:
      break;
  }
  return "";
}

// Backslash-escapes regexp syntax bytes. Only ASCII bytes are matched, so UTF-8 sequences pass
// intact.
std::string escape_regexp_string(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Backslash-escapes the characters the pattern tokenizer treats as syntax, so the text reads back
// as literal characters.
std::string escape_pattern_string(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A lazy run of anything but the delimiter: "[^\/]+?" for pathnames, "[^\.]+?" for hostnames. With
// the default empty delimiter it is "[^]+?", which to_icu_syntax turns into a run of any code
// point.
std::string segment_wildcard_regexp(const Options& o) {
  return "[^" + escape_regexp_string(o.delimiter) + "]+?";
}
constexpr std::string_view k_full_wildcard = ".*";

using EncodingCallback = std::function<std::string(std::string_view)>;

// Turns strict tokens into parts. Text outside groups builds up in pending_. It becomes a single
// fixed_text part, through encode_, whenever a group part is about to be added or at the end.
class PatternParser {
 public:
  // options and encode are held by reference, so both must outlive the parser; compile_component
  // uses it as a temporary. Tokenizing in strict mode throws on any tokenizing error.
  PatternParser(std::string_view input, const Options& options, const EncodingCallback& encode)
      : tokens_(Tokenizer(input, Policy::strict).run()),
        options_(options),
        encode_(encode),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  std::vector<Part> run() {
    while (index_ < tokens_.size()) {
      // A character right before a name, regexp or wildcard may become that group's prefix. For
      // "/books/:id" with prefix "/", the last '/' becomes id's prefix and "/books" stays pending
      // text. Any other character, such as the '-' in "-:id", joins the pending text.
      const Token* char_token = try_consume(TokenType::character);
      const Token* name_token = try_consume(TokenType::name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? char_token->value : std::string();
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        maybe_add_part_from_pending();
        const Token* modifier = try_consume_modifier();
        add_part(prefix, name_token, regexp_or_wildcard, "", modifier);
        continue;
      }
      const Token* fixed = char_token;
      if (!fixed) fixed = try_consume(TokenType::escaped_char);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // A "{...}" group holds optional text, an optional name and regexp or wildcard, optional
      // text, then '}' and an optional modifier. The two texts become prefix and suffix.
      if (try_consume(TokenType::open)) {
        std::string prefix = consume_text();
        const Token* name = try_consume(TokenType::name);
        const Token* rw = try_consume_regexp_or_wildcard(name);
        std::string suffix = consume_text();
        consume_required(TokenType::close);
        const Token* modifier = try_consume_modifier();
        add_part(prefix, name, rw, suffix, modifier);
        continue;
      }
      // Any other token here must be the end. A stray '}', or a modifier with nothing before it
      // such as a leading "?", throws.
      maybe_add_part_from_pending();
      consume_required(TokenType::end);
    }
    return std::move(parts_);
  }

 private:
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    const Token* t = try_consume(TokenType::other_modifier);
    return t ? t : try_consume(TokenType::asterisk);
  }
  // An asterisk is a full wildcard only when no name precedes it. After a name, as in ":id*", it
  // is left to be read as the modifier.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::regexp);
    if (!name_token && !t) t = try_consume(TokenType::asterisk);
    return t;
  }
  void consume_required(TokenType type) {
    if (!try_consume(type)) fail("invalid pattern: unexpected token");
  }
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* t = try_consume(TokenType::character);
      if (!t) t = try_consume(TokenType::escaped_char);
      if (!t) break;
      result += t->value;
    }
    return result;
  }
  void maybe_add_part_from_pending() {
    if (pending_.empty()) return;
    std::string encoded = encode_(pending_);
    pending_.clear();
    parts_.push_back(Part{PartType::fixed_text, std::move(encoded), Modifier::none, "", "", ""});
  }
  // A group with no name, regexp or modifier, such as "{abc}", is plain text and joins pending_.
  // With a modifier, "{abc}?" becomes a fixed_text part carrying it.
  void add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::none;
    if (modifier_token) {
      if (modifier_token->value == "?")
        modifier = Modifier::optional;
      else if (modifier_token->value == "*")
        modifier = Modifier::zero_or_more;
      else if (modifier_token->value == "+")
        modifier = Modifier::one_or_more;
    }
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
      pending_ += prefix;
      return;
    }
    maybe_add_part_from_pending();
    if (!name_token && !regexp_or_wildcard) {
      // An empty group with a modifier, such as "{}?", adds nothing.
      if (prefix.empty()) return;
      parts_.push_back(Part{PartType::fixed_text, encode_(prefix), modifier, "", "", ""});
      return;
    }
    std::string regexp_value;
    if (!regexp_or_wildcard)
      regexp_value = segment_wildcard_;
    else if (regexp_or_wildcard->type == TokenType::asterisk)
      regexp_value = k_full_wildcard;
    else
      regexp_value = regexp_or_wildcard->value;
    PartType type = PartType::regexp;
    // A regexp whose source equals a wildcard's is stored as that wildcard, so "(.*)" and "*"
    // produce the same part.
    if (regexp_value == segment_wildcard_) {
      type = PartType::segment_wildcard;
      regexp_value.clear();
    } else if (regexp_value == k_full_wildcard) {
      type = PartType::full_wildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token)
      name = name_token->value;
    else
      name = std::to_string(next_numeric_name_++);
    // Names must be unique within one component; a linear scan over the parts so far finds
    // duplicates.
    for (const Part& p : parts_)
      if (p.name == name) fail("invalid pattern: duplicate group name");
    parts_.push_back(
        Part{type, std::move(regexp_value), modifier, std::move(name), encode_(prefix), encode_(suffix)});
  }

  std::vector<Token> tokens_;
  const Options& options_;
  const EncodingCallback& encode_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  // Fixed text not yet made into a part; it is encoded as a whole when flushed.
  std::string pending_;
  size_t index_ = 0;
  int next_numeric_name_ = 0;
};

// names[i] and empty_is_undefined[i] describe capture group i + 1 of source.
struct GeneratedRegexp {
  std::string source;
  std::vector<std::string> names;
  // Per group: an optional group with nothing around it. A script engine
  // rejects an empty iteration of such a group, leaving it undefined, where
  // ICU reports an empty capture.
  std::vector<bool> empty_is_undefined;
};

// Builds an anchored regexp that wraps each non-fixed part's value in a capturing group, in part
// order. Pathname "/books/:id" gives "^\/books(?:\/([^\/]+?))$".
GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const Options& options) {
  std::string result = "^";
  std::vector<std::string> names;
  std::vector<bool> empty_is_undefined;
  for (const Part& part : parts) {
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none)
        result += escape_regexp_string(part.value);
      else
        result += "(?:" + escape_regexp_string(part.value) + ")" + modifier_string(part.modifier);
      continue;
    }
    names.push_back(part.name);
    empty_is_undefined.push_back(part.modifier == Modifier::optional && part.prefix.empty() &&
                                 part.suffix.empty());
    std::string value = part.value;
    if (part.type == PartType::segment_wildcard)
      value = segment_wildcard_regexp(options);
    else if (part.type == PartType::full_wildcard)
      value = k_full_wildcard;
    // Repeated values without prefix or suffix put the quantified group inside the capture, so the
    // capture holds the whole run.
    bool simple = part.modifier == Modifier::none || part.modifier == Modifier::optional;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (simple)
        result += "(" + value + ")" + modifier_string(part.modifier);
      else
        result += "((?:" + value + ")" + modifier_string(part.modifier) + ")";
      continue;
    }
    std::string prefix = escape_regexp_string(part.prefix), suffix = escape_regexp_string(part.suffix);
    if (simple) {
      result += "(?:" + prefix + "(" + value + ")" + suffix + ")" + modifier_string(part.modifier);
      continue;
    }
    // A repeated group with prefix or suffix matches one value, then more values each preceded by
    // suffix and prefix, all in one capture. ":id+" after "/" gives
    // "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", and zero_or_more then makes it optional.
    result +=
        "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" + suffix + ")";
    if (part.modifier == Modifier::zero_or_more) result += "?";
  }
  result += "$";
  return {result, names, empty_is_undefined};
}

// Rebuilds a pattern string from the parts, adding braces where the bare form would be read
// differently.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::fixed_text) {
      if (part.modifier == Modifier::none) {
        result += escape_pattern_string(part.value);
      } else {
        result += "{" + escape_pattern_string(part.value) + "}" + modifier_string(part.modifier);
      }
      continue;
    }
    // Unnamed groups have numeric names and are written without ":name".
    bool custom_name = !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
    // Braces are needed for a suffix or a prefix other than the options' prefix, so "{-:id}" stays
    // braced.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare named segment wildcard would swallow following name characters or an unnamed regexp
    // after it. So ":id" before text "x" is written "{:id}x", and before an unnamed "(\d+)" it is
    // braced too.
    if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
        part.modifier == Modifier::none && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::fixed_text)
        needs_grouping =
            !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
      else
        needs_grouping = is_ascii_digit(static_cast<unsigned char>(next->name[0]));
    }
    // Text ending in the options' prefix, just before a prefix-less group, would lend that
    // character to the group when reparsed. So text "/a/" followed by the group from "{:b}" is
    // written "/a/{:b}".
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::fixed_text &&
        !previous->value.empty() && !options.prefix.empty() && previous->value.ends_with(options.prefix))
      needs_grouping = true;
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::segment_wildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::full_wildcard) {
      // An unnamed full wildcard is written "*", except right after an unbraced, prefix-less,
      // unmodified group, where a bare '*' would read as that group's modifier. There, and for
      // named ones, it is written "(.*)".
      if (!custom_name && (!previous || previous->type == PartType::fixed_text ||
                           previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty()))
        result += "*";
      else
        result += "(" + std::string(k_full_wildcard) + ")";
    }
    // A backslash stops a suffix that starts with a name code point from being read as part of the
    // name.
    if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false))
      result += "\\";
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_string(part.modifier);
  }
  return result;
}

// Rewrites the few ECMAScript regexp forms whose meaning differs in ICU's
// syntax: the empty and negated-empty classes, and the ASCII-only \d and \w.
// Identity escapes are limited in Unicode mode: only syntax characters (and
// "-" in a class) may follow a backslash, besides the escape letters.
void check_escape(char e, bool in_class) {
  // Letters must be known escape letters, so "\q" fails. Digits pass as backreferences and syntax
  // characters as identity escapes. "-" passes only inside a class.
  if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z')) {
    if (std::string_view("dDwWsSbBfnrtvcxupPk").find(e) == std::string_view::npos)
      fail("invalid regular expression");
    return;
  }
  if (e >= '0' && e <= '9') return;
  if (std::string_view("^$\\.*+?()[]{}|/").find(e) != std::string_view::npos) return;
  if (in_class && e == '-') return;
  fail("invalid regular expression");
}

std::string to_icu_syntax(std::string_view re) {
  std::string out;
  bool in_class = false;
  for (size_t i = 0; i < re.size(); ++i) {
    char c = re[i];
    if (c == '\\' && i + 1 < re.size()) {
      char e = re[i + 1];
      check_escape(e, false);
      ++i;
      if (e == 'd') {
        out += in_class ? "0-9" : "[0-9]";
      } else if (e == 'D' && !in_class) {
        out += "[^0-9]";
      } else if (e == 'w') {
        out += in_class ? "a-zA-Z0-9_" : "[a-zA-Z0-9_]";
      } else if (e == 'W' && !in_class) {
        out += "[^a-zA-Z0-9_]";
      } else if (e == 'u' && i + 1 < re.size() && re[i + 1] == '{') {
        out += "\\x";
      } else {
        out.push_back('\\');
        out.push_back(e);
      }
      continue;
    }
    if (!in_class && c == '[') {
      // "[^]" becomes the full code-point range, which matches any character, and "[]" becomes its
      // negation, which matches nothing.
      if (re.substr(i, 3) == "[^]") {
        out += "[\\x{0}-\\x{10FFFF}]";
        i += 2;
        continue;
      }
      if (re.substr(i, 2) == "[]") {
        out += "[^\\x{0}-\\x{10FFFF}]";
        i += 1;
        continue;
      }
      in_class = true;
      int depth = 1;
      out.push_back(c);
      // Nested classes (set operations) are passed through as ICU reads them.
      for (++i; i < re.size() && depth > 0; ++i) {
        char d = re[i];
        if (d == '\\' && i + 1 < re.size()) {
          char e = re[i + 1];
          check_escape(e, true);
          if (e == 'd') {
            out += "0-9";
          } else if (e == 'w') {
            out += "a-zA-Z0-9_";
          } else if (e == 'u' && i + 2 < re.size() && re[i + 2] == '{') {
            out += "\\x";
          } else {
            out.push_back(d);
            out.push_back(e);
          }
          ++i;
          continue;
        }
        if (d == '[') ++depth;
        if (d == ']') --depth;
        out.push_back(d);
      }
      // The inner loop's ++i has already passed the closing ']', and the outer loop will increment
      // again, so step back once.
      --i;
      in_class = false;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// ------------------------------------------------------------ canonicalizers

using detail::basic_parse;
using detail::State;

// Validates a scheme by parsing it in front of "://dummy.invalid/" and returning the scheme the
// parser records. An empty value stays empty, and anything that does not parse as a scheme fails.
std::string canonicalize_protocol(std::string_view value) {
  if (value.empty()) return {};
  Url::Record r;
  if (!basic_parse(std::string(value) + "://dummy.invalid/", nullptr, r)) fail("invalid protocol");
  return r.scheme;
}

// Never fails: invalid UTF-8 is replaced, then the userinfo set is percent-encoded.
std::string canonicalize_userinfo(std::string_view value) {
  std::string out;
  detail::percent_encode_append(out, text::utf8_lossy(value), detail::EncodeSet::userinfo);
  return out;
}

// The dummy URL of the hostname and port canonicalizers takes the pattern's
// protocol when there is one; a hostname without one is read as a special
// (domain) host so that IDNA applies.
std::string canonicalize_hostname(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return {};
  Url::Record r;
  r.scheme = protocol && !protocol->empty() ? std::string(*protocol) : std::string("https");
  // A delimiter would end the host early and silently drop the rest.
  bool special = detail::is_special_scheme(r.scheme);
  for (char c : value)
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) fail("invalid hostname");
  // Parsing starts in the hostname state. The record's scheme decides between domain and opaque
  // host rules, and a missing host comes back as "".
  if (!basic_parse(value, nullptr, r, State::hostname)) fail("invalid hostname");
  return r.host.value_or(std::string());
}

// No address parsing happens here: only hex digits, brackets and colons are allowed, and letters
// are lowercased, so "[::AB]" becomes "[::ab]".
std::string canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (char c : value) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') fail("invalid IPv6 hostname");
    out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  }
  return out;
}

std::string canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return {};
  Url::Record r;
  // The protocol, when given, becomes the scheme, so the port state sees which scheme it belongs
  // to. The result is the decimal port, or "" when the parse records none.
  if (protocol) r.scheme = std::string(*protocol);
  if (!basic_parse(value, nullptr, r, State::port)) fail("invalid port");
  return r.port ? std::to_string(*r.port) : std::string();
}

std::string canonicalize_pathname(std::string_view value) {
  if (value.empty()) return {};
  // The path parser is started at path_start with a leading '/', so a relative value gets "/-" in
  // front and loses two bytes afterwards. The '-' joins the first segment, so a leading ".." is
  // kept rather than treated as a dot segment.
  bool leading_slash = value[0] == '/';
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  Url::Record r;
  if (!basic_parse(modified, nullptr, r, State::path_start)) fail("invalid pathname");
  std::string result = detail::serialize_path(r);
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  return result;
}

std::string canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return {};
  Url::Record r;
  // The record is marked opaque before parsing, so serialize_path returns the opaque path string.
  r.opaque_path = true;
  if (!basic_parse(value, nullptr, r, State::opaque_path)) fail("invalid pathname");
  return detail::serialize_path(r);
}

std::string canonicalize_search(std::string_view value) {
  if (value.empty()) return {};
  Url::Record r;
  // query starts as "", so the parser started in the query state appends the encoded value to it.
  r.query = std::string();
  if (!basic_parse(value, nullptr, r, State::query)) fail("invalid search");
  return *r.query;
}

std::string canonicalize_hash(std::string_view value) {
  if (value.empty()) return {};
  Url::Record r;
  // fragment starts as "" for the same reason, so the fragment state appends to it.
  r.fragment = std::string();
  if (!basic_parse(value, nullptr, r, State::fragment)) fail("invalid hash");
  return *r.fragment;
}

}  // namespace

// --------------------------------------------------------------- components

// Bound on the work of one match, in the regex engine's time units (about
// ten thousand backtracking steps each). Nested quantifiers in a pattern's
// own regexp groups can otherwise take exponential time; a match that runs
// out counts as no match.
constexpr int32_t k_match_step_limit = 20;

// The compiled form of one component: pattern string, regexp source, compiled ICU pattern, group
// names in capture order and the empty-group rule per group. match_all and exact are shortcuts
// that skip the regexp.
struct PatternComponent {
  std::string pattern_string;
  std::string regexp_string;
  std::unique_ptr<icu::RegexPattern> regexp;
  std::vector<std::string> group_names;
  std::vector<bool> empty_is_undefined;
  bool has_regexp_groups = false;
  // "*" alone: matches every value, the whole value is group "0".
  bool match_all = false;
  // Only fixed text, case-sensitive: matching is string equality.
  std::optional<std::string> exact;

  // Runs the component's expression on `input`; nullopt when no match.
  std::optional<UrlPatternComponentResult> exec(std::string_view input) const {
    UrlPatternComponentResult result;
    result.input = std::string(input);
    if (match_all) {
      // match_all reports the whole value as group "0", the name the first unnamed group receives.
      result.groups["0"] = std::string(input);
      return result;
    }
    if (exact) {
      if (*exact != input) return std::nullopt;
      return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(input.data(), static_cast<int32_t>(input.size())));
    std::unique_ptr<icu::RegexMatcher> m(regexp->matcher(text, status));
    if (U_FAILURE(status)) return std::nullopt;
    // matches() requires the regexp to cover the whole input. If the time limit runs out, status
    // is set, which counts as no match.
    m->setTimeLimit(k_match_step_limit, status);
    if (!m->matches(status) || U_FAILURE(status)) return std::nullopt;
    for (size_t i = 0; i < group_names.size(); ++i) {
      auto g = static_cast<int32_t>(i + 1);
      // A group beyond groupCount, one that took no part in the match (start < 0), or an empty
      // capture flagged empty_is_undefined is reported as nullopt.
      if (g > m->groupCount() || m->start(g, status) < 0 ||
          (empty_is_undefined[i] && m->start(g, status) == m->end(g, status))) {
        result.groups[group_names[i]] = std::nullopt;
        continue;
      }
      std::string value;
      m->group(g, status).toUTF8String(value);
      result.groups[group_names[i]] = std::move(value);
    }
    return result;
  }
  bool test(std::string_view input) const {
    // Same shortcuts and time limit as exec, without collecting groups.
    if (match_all) return true;
    if (exact) return *exact == input;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(input.data(), static_cast<int32_t>(input.size())));
    std::unique_ptr<icu::RegexMatcher> m(regexp->matcher(text, status));
    if (U_FAILURE(status)) return false;
    m->setTimeLimit(k_match_step_limit, status);
    bool matched = m->matches(status);
    return U_SUCCESS(status) && matched;
  }
};

struct UrlPattern::Compiled {
  PatternComponent protocol, username, password, hostname, port, pathname, search, hash;
};

namespace {

PatternComponent compile_component(std::string_view input, const EncodingCallback& encode,
                                   const Options& options) {
  // Invalid UTF-8 is replaced first, so the tokenizer and decode_at see valid text.
  std::string sanitized = text::utf8_lossy(input);
  auto parts = PatternParser(sanitized, options, encode).run();
  GeneratedRegexp generated = generate_regexp(parts, options);
  const std::string& regexp_string = generated.source;
  PatternComponent c;
  c.regexp_string = regexp_string;
  c.group_names = std::move(generated.names);
  c.empty_is_undefined = std::move(generated.empty_is_undefined);
  c.pattern_string = generate_pattern_string(parts, options);
  for (const Part& p : parts) c.has_regexp_groups = c.has_regexp_groups || p.type == PartType::regexp;
  // match_all only for a single full wildcard with no prefix, suffix or modifier, as "*" gives.
  c.match_all = parts.size() == 1 && parts[0].type == PartType::full_wildcard && parts[0].prefix.empty() &&
                parts[0].suffix.empty() && parts[0].modifier == Modifier::none;
  // With case-sensitive options, a pattern made only of unmodified fixed text matches by string
  // equality against the joined text. An empty pattern gives exact "" and matches only "".
  if (!options.ignore_case) {
    std::string text;
    bool fixed = true;
    for (const Part& p : parts) {
      fixed = fixed && p.type == PartType::fixed_text && p.modifier == Modifier::none;
      text += p.value;
    }
    if (fixed) c.exact = std::move(text);
  }
  // Only the ICU compile uses the converted source; regexp_string keeps the generated form. The
  // regexp is compiled even when a shortcut applies.
  std::string icu_re = to_icu_syntax(regexp_string);
  UErrorCode status = U_ZERO_ERROR;
  UParseError perr;
  uint32_t flags = options.ignore_case ? UREGEX_CASE_INSENSITIVE : 0;
  c.regexp.reset(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(icu_re.data(), static_cast<int32_t>(icu_re.size()))),
      flags, perr, status));
  if (U_FAILURE(status) || !c.regexp) fail("invalid pattern: bad regular expression");
  return c;
}

const Options k_default_options{};
// Hostnames: segment wildcards stop at '.', and no character attaches to a group as its prefix.
const Options k_hostname_options{".", "", false};
// Pathnames: segment wildcards stop at '/', and a '/' right before a group becomes its prefix.
const Options k_pathname_options{"/", "/", false};

// True when the protocol pattern matches any of the six special schemes, as "http{s}?" or "*" do.
bool matches_special_scheme(const PatternComponent& protocol) {
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"})
    if (protocol.test(scheme)) return true;
  return false;
}

// An IPv6 hostname pattern starts with '[', possibly after '{' or a backslash; such patterns use
// the IPv6 canonicalizer.
bool hostname_pattern_is_ipv6(std::string_view s) {
  if (s.size() < 2) return false;
  return s[0] == '[' || ((s[0] == '{' || s[0] == '\\') && s[1] == '[');
}

// ------------------------------------------------- constructor-string parser

class ConstructorStringParser {
 public:
  // Splits a full pattern string into component strings, using lenient tokens so invalid
  // characters still count as characters. component_start_ is the first token of the component
  // being read. Every state change or rewind sets token_increment_ to 0, so the loop does not step
  // past the new start.
  explicit ConstructorStringParser(std::string_view input)
      : input_(input), tokens_(Tokenizer(input, Policy::lenient).run()) {}

  UrlPatternInit run() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      // At the end token: if the initial state never saw ':', the string is relative. It is reread
      // from the start as a pathname, or as search or hash when it begins with '?' or '#'. An
      // authority with no '/', '?' or '#' is reread as a hostname; otherwise the last component is
      // saved.
      if (tokens_[token_index_].type == TokenType::end) {
        if (state_ == S::init) {
          rewind();
          if (is_hash_prefix())
            change_state(S::hash, 1);
          else if (is_search_prefix())
            change_state(S::search, 1);
          else
            change_state(S::pathname, 0);
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == S::authority) {
          rewind_and_set_state(S::hostname);
          token_index_ += token_increment_;
          continue;
        }
        change_state(S::done, 0);
        break;
      }
      // Tokens inside "{...}" are skipped, so delimiters in a group do not end a component. The
      // closing '}' falls through to the switch, where it matches no delimiter.
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case S::init:
          // A ':' means there is a protocol, so the text is reread from the start in the protocol
          // state, which stops at the same ':'.
          if (is_char(token_index_, ":")) rewind_and_set_state(S::protocol);
          break;
        case S::protocol:
          // After the protocol, "//" leads to the authority, skipping ':' and both slashes. A
          // special scheme without slashes, as in "https:example.com", also goes there, skipping
          // only ':'. Other schemes take the rest as pathname.
          if (is_char(token_index_, ":")) {
            compute_protocol_matches_special_scheme();
            S next = S::pathname;
            size_t skip = 1;
            if (is_char(token_index_ + 1, "/") && is_char(token_index_ + 2, "/")) {
              next = S::authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next = S::authority;
            }
            change_state(next, skip);
          }
          break;
        // The authority is scanned for userinfo. An '@' before the first '/', '?' or '#' rewinds
        // into username; reaching one of those first rewinds into hostname.
        case S::authority:
          if (is_char(token_index_, "@"))
            rewind_and_set_state(S::username);
          else if (is_char(token_index_, "/") || is_search_prefix() || is_hash_prefix())
            rewind_and_set_state(S::hostname);
          break;
        case S::username:
          if (is_char(token_index_, ":"))
            change_state(S::password, 1);
          else if (is_char(token_index_, "@"))
            change_state(S::hostname, 1);
          break;
        case S::password:
          if (is_char(token_index_, "@")) change_state(S::hostname, 1);
          break;
        // ipv6_depth_ keeps the colons in "[::1]" from starting the port.
        case S::hostname:
          if (is_char(token_index_, "["))
            ++ipv6_depth_;
          else if (is_char(token_index_, "]"))
            --ipv6_depth_;
          else if (is_char(token_index_, ":") && ipv6_depth_ == 0)
            change_state(S::port, 1);
          else if (is_char(token_index_, "/"))
            change_state(S::pathname, 0);
          else if (is_search_prefix())
            change_state(S::search, 1);
          else if (is_hash_prefix())
            change_state(S::hash, 1);
          break;
        case S::port:
          if (is_char(token_index_, "/"))
            change_state(S::pathname, 0);
          else if (is_search_prefix())
            change_state(S::search, 1);
          else if (is_hash_prefix())
            change_state(S::hash, 1);
          break;
        case S::pathname:
          if (is_search_prefix())
            change_state(S::search, 1);
          else if (is_hash_prefix())
            change_state(S::hash, 1);
          break;
        case S::search:
          if (is_hash_prefix()) change_state(S::hash, 1);
          break;
        case S::hash:
        case S::done:
          break;
      }
      token_index_ += token_increment_;
    }
    // A hostname without a port gets the empty port, so create does not turn the missing port into
    // "*".
    if (result_.hostname && !result_.port) result_.port = std::string();
    return result_;
  }

 private:
  enum class S {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done
  };

  // Returns nullptr for init, authority and done, which change_state never stores.
  std::optional<std::string>* field(S s) {
    switch (s) {
      case S::protocol:
        return &result_.protocol;
      case S::username:
        return &result_.username;
      case S::password:
        return &result_.password;
      case S::hostname:
        return &result_.hostname;
      case S::port:
        return &result_.port;
      case S::pathname:
        return &result_.pathname;
      case S::search:
        return &result_.search;
      case S::hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  void change_state(S new_state, size_t skip) {
    if (state_ != S::init && state_ != S::authority && state_ != S::done)
      *field(state_) = make_component_string();
    if (state_ != S::init && new_state != S::done) {
      bool before_host =
          state_ == S::protocol || state_ == S::authority || state_ == S::username || state_ == S::password;
      bool after_host =
          new_state == S::port || new_state == S::pathname || new_state == S::search || new_state == S::hash;
      if (before_host && after_host && !result_.hostname) result_.hostname = std::string();
      bool up_to_port = before_host || state_ == S::hostname || state_ == S::port;
      if (up_to_port && (new_state == S::search || new_state == S::hash) && !result_.pathname)
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      if ((up_to_port || state_ == S::pathname) && new_state == S::hash && !result_.search)
        result_.search = std::string();
    }
    state_ = new_state;
    // skip passes the delimiter tokens, so component_start_ points at the new component's first
    // token.
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(S s) {
    rewind();
    state_ = s;
  }
  // Indexes past the end read the end token that run() always appends, so lookahead such as
  // token_index_ + 2 stays in range.
  const Token& safe_token(size_t index) const {
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  // Matches by text and accepts character, escaped and invalid tokens. An escaped "\:" therefore
  // still counts as the delimiter ':'.
  bool is_char(size_t index, std::string_view value) const {
    const Token& t = safe_token(index);
    if (t.value != value) return false;
    return t.type == TokenType::character || t.type == TokenType::escaped_char ||
           t.type == TokenType::invalid_char;
  }
  // '?' is always tokenized as a modifier. It still starts the search unless it follows something
  // it could modify, so "/x?q" splits at '?' while "/:id?" keeps it as id's modifier.
  bool is_search_prefix() const {
    if (is_char(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return !(previous.type == TokenType::name || previous.type == TokenType::regexp ||
             previous.type == TokenType::close || previous.type == TokenType::asterisk);
  }
  bool is_hash_prefix() const { return is_char(token_index_, "#"); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::close; }
  // Takes the input bytes from the component's first token to the current one, so escapes and
  // groups stay exactly as written.
  std::string make_component_string() const {
    const Token& token = tokens_[token_index_];
    size_t start = safe_token(component_start_).index;
    return std::string(input_.substr(start, token.index - start));
  }
  // Compiles the protocol text as a pattern to see whether it can match a special scheme; an
  // invalid protocol pattern throws here.
  void compute_protocol_matches_special_scheme() {
    std::string protocol = make_component_string();
    PatternComponent c = compile_component(protocol, canonicalize_protocol, k_default_options);
    protocol_matches_special_scheme_ = matches_special_scheme(c);
  }

  std::string_view input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  size_t component_start_ = 0, token_index_ = 0, token_increment_ = 1;
  int group_depth_ = 0, ipv6_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  S state_ = S::init;
};

// --------------------------------------------------------- init processing

enum class InitType { pattern, url };

std::string process_base_url_string(std::string_view input, InitType type) {
  // Base URL values placed into a pattern are escaped so their characters match literally.
  if (type != InitType::pattern) return std::string(input);
  return escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  // Patterns also count "\/" and "{/" as absolute, since both begin with a literal '/'.
  if (type == InitType::url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Resolves a URLPatternInit against an optional base URL, for a pattern or for URL input. The base
// supplies a component only when no earlier one was given: hostname needs neither protocol nor
// hostname, pathname also no port, and so on. Patterns never inherit userinfo. Given values then
// override; URL input (defaults_empty) is canonicalized, while pattern values stay raw for
// compile_component.
UrlPatternInit process_init(const UrlPatternInit& init, InitType type, bool defaults_empty) {
  UrlPatternInit result;
  if (defaults_empty) {
    result.protocol = result.username = result.password = result.hostname = result.port = result.pathname =
        result.search = result.hash = std::string();
  }
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = parse(*init.base_url);
    if (!parsed) fail("invalid base URL");
    base = *parsed;
    const Url& b = *base;
    if (!init.protocol) result.protocol = process_base_url_string(b.scheme(), type);
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port && !init.username)
      result.username = process_base_url_string(b.username(), type);
    if (type != InitType::pattern && !init.protocol && !init.hostname && !init.port && !init.username &&
        !init.password)
      result.password = process_base_url_string(b.password(), type);
    if (!init.protocol && !init.hostname) result.hostname = process_base_url_string(b.hostname(), type);
    if (!init.protocol && !init.hostname && !init.port) result.port = process_base_url_string(b.port(), type);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname)
      result.pathname = process_base_url_string(b.pathname(), type);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search)
      result.search = process_base_url_string(b.query().value_or(std::string()), type);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash)
      result.hash = process_base_url_string(b.fragment().value_or(std::string()), type);
  }
  bool pattern = type == InitType::pattern;
  if (init.protocol) {
    std::string_view v = *init.protocol;
    if (v.ends_with(':')) v.remove_suffix(1);
    result.protocol = pattern ? std::string(v) : canonicalize_protocol(v);
  }
  if (init.username) result.username = pattern ? *init.username : canonicalize_userinfo(*init.username);
  if (init.password) result.password = pattern ? *init.password : canonicalize_userinfo(*init.password);
  if (init.hostname)
    result.hostname = pattern ? *init.hostname : canonicalize_hostname(*init.hostname, result.protocol);
  if (init.port) result.port = pattern ? *init.port : canonicalize_port(*init.port, result.protocol);
  if (init.pathname) {
    result.pathname = *init.pathname;
    // A relative pathname is joined to the base path up to and including its last '/', so base
    // "/a/b" with "c" gives "/a/c".
    if (base && !base->has_opaque_path() && !is_absolute_pathname(*result.pathname, type)) {
      std::string base_path = process_base_url_string(base->pathname(), type);
      auto slash = base_path.rfind('/');
      if (slash != std::string::npos) result.pathname = base_path.substr(0, slash + 1) + *result.pathname;
    }
    if (!pattern) {
      std::string_view protocol = result.protocol ? std::string_view(*result.protocol) : std::string_view();
      // No protocol, or a special one, uses the hierarchical path rules; other schemes use the
      // opaque-path rules.
      if (protocol.empty() || detail::is_special_scheme(protocol))
        result.pathname = canonicalize_pathname(*result.pathname);
      else
        result.pathname = canonicalize_opaque_pathname(*result.pathname);
    }
  }
  if (init.search) {
    std::string_view v = *init.search;
    if (v.starts_with('?')) v.remove_prefix(1);
    result.search = pattern ? std::string(v) : canonicalize_search(v);
  }
  if (init.hash) {
    std::string_view v = *init.hash;
    if (v.starts_with('#')) v.remove_prefix(1);
    result.hash = pattern ? std::string(v) : canonicalize_hash(v);
  }
  return result;
}

}  // namespace

// --------------------------------------------------------------------- API

std::expected<UrlPatternInit, std::string> parse_constructor_string(std::string_view input) {
  try {
    // Invalid UTF-8 is replaced first, so the tokenizer only sees valid text.
    std::string sanitized = text::utf8_lossy(input);
    return ConstructorStringParser(sanitized).run();
  } catch (const PatternError& e) {
    return std::unexpected(e.message);
  }
}

UrlPattern::UrlPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}

std::expected<UrlPattern, std::string> UrlPattern::create(std::string_view input,
                                                          std::optional<std::string_view> base_url,
                                                          UrlPatternOptions options) {
  auto init = parse_constructor_string(input);
  if (!init) return std::unexpected(init.error());
  if (!base_url && !init->protocol)
    return std::unexpected(std::string("a relative pattern needs a base URL"));
  if (base_url) init->base_url = std::string(*base_url);
  return create(*init, options);
}

std::expected<UrlPattern, std::string> UrlPattern::create(const UrlPatternInit& init,
                                                          UrlPatternOptions options) {
  try {
    UrlPatternInit p = process_init(init, InitType::pattern, false);
    // Components left unset become "*", which matches any value.
    for (auto* f :
         {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash})
      if (!*f) *f = "*";
    auto c = std::make_shared<Compiled>();
    c->protocol = compile_component(*p.protocol, canonicalize_protocol, k_default_options);
    c->username = compile_component(*p.username, canonicalize_userinfo, k_default_options);
    c->password = compile_component(*p.password, canonicalize_userinfo, k_default_options);
    // The IPv6 canonicalizer allows only hex digits, brackets and colons in fixed text; all other
    // hostnames are canonicalized as domains.
    if (hostname_pattern_is_ipv6(*p.hostname))
      c->hostname = compile_component(*p.hostname, canonicalize_ipv6_hostname, k_hostname_options);
    else
      c->hostname = compile_component(
          *p.hostname, [](std::string_view v) { return canonicalize_hostname(v, std::nullopt); },
          k_hostname_options);
    auto port_callback = [](std::string_view v) { return canonicalize_port(v, std::nullopt); };
    c->port = compile_component(*p.port, port_callback, k_default_options);
    // A port that canonicalizes to the scheme's default ("80", "80 ") is the
    // same as no port, as in a parsed URL.
    if (detail::is_special_scheme(*p.protocol)) {
      auto def = detail::default_port(*p.protocol);
      if (def && c->port.pattern_string == std::to_string(*def))
        c->port = compile_component("", port_callback, k_default_options);
    }
    Options compile_options = k_default_options;
    compile_options.ignore_case = options.ignore_case;
    // Pathnames get '/' segmentation only when the protocol pattern can match a special scheme.
    // ignore_case affects only pathname, search and hash.
    if (matches_special_scheme(c->protocol)) {
      Options path_options = k_pathname_options;
      path_options.ignore_case = options.ignore_case;
      c->pathname = compile_component(*p.pathname, canonicalize_pathname, path_options);
    } else {
      c->pathname = compile_component(*p.pathname, canonicalize_opaque_pathname, compile_options);
    }
    c->search = compile_component(*p.search, canonicalize_search, compile_options);
    c->hash = compile_component(*p.hash, canonicalize_hash, compile_options);
    // Compiled is shared and never changed afterwards, so copies of a UrlPattern share one
    // compiled form.
    return UrlPattern(std::move(c));
  } catch (const PatternError& e) {
    return std::unexpected(e.message);
  }
}

std::string UrlPattern::protocol() const { return compiled_->protocol.pattern_string; }
std::string UrlPattern::username() const { return compiled_->username.pattern_string; }
std::string UrlPattern::password() const { return compiled_->password.pattern_string; }
std::string UrlPattern::hostname() const { return compiled_->hostname.pattern_string; }
std::string UrlPattern::port() const { return compiled_->port.pattern_string; }
std::string UrlPattern::pathname() const { return compiled_->pathname.pattern_string; }
std::string UrlPattern::search() const { return compiled_->search.pattern_string; }
std::string UrlPattern::hash() const { return compiled_->hash.pattern_string; }
bool UrlPattern::has_regexp_groups() const {
  const Compiled& c = *compiled_;
  for (const PatternComponent* p :
       {&c.protocol, &c.username, &c.password, &c.hostname, &c.port, &c.pathname, &c.search, &c.hash})
    if (p->has_regexp_groups) return true;
  return false;
}

namespace {

struct ComponentValues {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// Gathers the strings a parsed URL is matched by. An absent host, query or fragment becomes "",
// port comes from Url::port(), and the path is serialized.
ComponentValues values_of(const Url& url) {
  const Url::Record& r = url.record();
  return ComponentValues{r.scheme,
                         r.username,
                         r.password,
                         r.host.value_or(std::string()),
                         url.port(),
                         detail::serialize_path(r),
                         r.query.value_or(std::string()),
                         r.fragment.value_or(std::string())};
}

// Turns an input into the eight strings to match; nullopt when the input
// cannot be processed (no match), an error for a TypeError.
std::expected<std::optional<ComponentValues>, std::string> input_values(const UrlPatternInput& input) {
  if (input.init) {
    // Passing an init together with a separate base URL is an error. A failing init is only a
    // no-match.
    if (input.base_url) return std::unexpected(std::string("a base URL cannot go with a URLPatternInit"));
    try {
      UrlPatternInit r = process_init(*input.init, InitType::url, true);
      return ComponentValues{*r.protocol, *r.username, *r.password, *r.hostname,
                             *r.port,     *r.pathname, *r.search,   *r.hash};
    } catch (const PatternError&) {
      return std::optional<ComponentValues>();
    }
  }
  std::optional<Url> base;
  if (input.base_url) {
    auto b = parse(*input.base_url);
    // A base or input that fails to parse is no match, not an error.
    if (!b) return std::optional<ComponentValues>();
    base = *b;
  }
  auto url = parse(input.text, base ? &*base : nullptr);
  if (!url) return std::optional<ComponentValues>();
  return values_of(*url);
}

}  // namespace

bool UrlPattern::test(const Url& url) const {
  const Compiled& c = *compiled_;
  const Url::Record& r = url.record();
  // Matches the record fields directly, with no ComponentValues copy. Absent host, port, query and
  // fragment are tested as "", and the port in decimal.
  static const std::string k_empty;
  return c.protocol.test(r.scheme) && c.username.test(r.username) && c.password.test(r.password) &&
         c.hostname.test(r.host ? *r.host : k_empty) &&
         c.port.test(r.port ? std::to_string(*r.port) : k_empty) && c.pathname.test(r.path) &&
         c.search.test(r.query ? *r.query : k_empty) && c.hash.test(r.fragment ? *r.fragment : k_empty);
}

std::expected<bool, std::string> UrlPattern::test(const UrlPatternInput& input) const {
  auto values = input_values(input);
  if (!values) return std::unexpected(values.error());
  if (!*values) return false;
  const ComponentValues& v = **values;
  const Compiled& c = *compiled_;
  return c.protocol.test(v.protocol) && c.username.test(v.username) && c.password.test(v.password) &&
         c.hostname.test(v.hostname) && c.port.test(v.port) && c.pathname.test(v.pathname) &&
         c.search.test(v.search) && c.hash.test(v.hash);
}

std::expected<std::optional<UrlPatternResult>, std::string> UrlPattern::exec(
    const UrlPatternInput& input) const {
  auto values = input_values(input);
  if (!values) return std::unexpected(values.error());
  if (!*values) return std::optional<UrlPatternResult>();
  const ComponentValues& v = **values;
  const Compiled& c = *compiled_;
  UrlPatternResult result;
  // Each row pairs a component with its input value and its result slot. The first component that
  // fails to match ends exec with no result.
  std::pair<const PatternComponent*, std::pair<const std::string*, UrlPatternComponentResult*>> rows[] = {
      {&c.protocol, {&v.protocol, &result.protocol}},
      {&c.username, {&v.username, &result.username}},
      {&c.password, {&v.password, &result.password}},
      {&c.hostname, {&v.hostname, &result.hostname}},
      {&c.port, {&v.port, &result.port}},
      {&c.pathname, {&v.pathname, &result.pathname}},
      {&c.search, {&v.search, &result.search}},
      {&c.hash, {&v.hash, &result.hash}},
  };
  for (auto& [component, io] : rows) {
    auto r = component->exec(*io.first);
    if (!r) return std::optional<UrlPatternResult>();
    *io.second = std::move(*r);
  }
  return std::optional<UrlPatternResult>(std::move(result));
}

}  // namespace mirelkin::url
