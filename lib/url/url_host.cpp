/*
 * Parses and serializes URL hosts. parse_host sends bracketed input to the IPv6 parser and opaque
 * hosts to a forbidden-code-point check plus C0 percent-encoding. Every other host goes through
 * percent-decoding, then domain_to_ascii, then the IPv4 parser when its last label looks numeric.
 * domain_to_ascii only lowercases plain ASCII names with no "xn--" label; other names go through
 * one lazily created ICU UTS #46 object. Its error bits are then filtered, and a right-to-left
 * label check runs when the name may need it. Every path ends with the empty and
 * forbidden-code-point checks.
 */
#include "lib/url/url_host.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <vector>

#include "lib/text/utf8.h"
#include "lib/url/url_internal.h"

namespace mirelkin::url::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// ASCII-only lowercasing: bytes of multibyte UTF-8 sequences pass through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Forbidden host code points: rejected in opaque hosts, and through is_forbidden_domain in domains
// too.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
// Domains also exclude every C0 control, '%' and DEL. It is checked on the ASCII result, after
// IDNA mapping.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Decodes each "%XY" with two hex digits into one byte. A '%' without two hex digits after it is
// copied as is, so "%4" and "%zz" survive unchanged. The output may be invalid UTF-8, which
// parse_host repairs.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// IPv4 number parser: nullopt on failure; values above 2^32 saturate.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // A "0x"/"0X" prefix selects hex and a leading "0" with more after it selects octal, so "0x10"
  // is 16 and "010" is 8. A bare "0" stays decimal.
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  // A prefix with nothing after it, such as "0x", reads as zero.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    v = v * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    // Capping at 2^40 keeps the running value from overflowing on long digit strings. It still
    // lies above every limit parse_ipv4 accepts, so such input fails there.
    if (v > (std::uint64_t{1} << 40)) v = std::uint64_t{1} << 40;
  }
  return v;
}

// Splits on every '.' and keeps empty pieces: "a..b" gives "a", "", "b", and "a." gives "a", "".
// An empty input gives one empty piece, so the result is never empty.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host goes to the IPv4 parser. One trailing dot is ignored, then the last label
// counts if it is all decimal digits or parses as an IPv4 number. "." alone is not a number;
// "foo.0x" is, since "0x" parses as zero.
bool ends_in_a_number(std::string_view s) {
  if (s.ends_with('.')) {
    if (s.size() == 1) return false;
    s.remove_suffix(1);
  }
  auto dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  // One trailing dot is allowed, so "1.2.3.4." has four parts. An empty part anywhere else fails
  // in parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // With n numbers the last may use 5 - n bytes: a lone number may reach 2^32 - 1, while four
  // numbers limit the last to 255.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
    if (i) out.push_back('.');
  }
  return out;
}

// Parses the text between the brackets into eight 16-bit pieces. "::" records a compression index
// that is expanded after the loop, and a dotted IPv4 tail fills two pieces. Returns the bracketed,
// lowercase, compressed serialization.
std::optional<std::string> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0, compress = -1;
  size_t p = 0, n = s.size();
  // at() returns -1 past the end, so every lookahead is bounds-checked and -1 doubles as end of
  // input.
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(s[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    // A ':' at the top of the loop is the second colon of "::", since the first was consumed after
    // the previous piece. A second compression fails.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Reads at most four hex digits. A fifth digit is then neither '.', ':' nor the end, so it is
    // rejected below.
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    // A '.' after the digits means they began an embedded IPv4 address. The digits are re-read as
    // decimal, and the tail needs room for two pieces (piece at most 6).
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= static_cast<size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          int number = at(p) - '0';
          // Leading zeros are rejected: once a number starts with 0, any further digit fails, so
          // "01" is invalid while "0" is fine.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The IPv4 tail must end the input. break skips the store below, since these pieces are
      // already written.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing ':' fails. If another ':' follows, the top of the loop records the
      // compression.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after the compression point to the end. For "1::2", piece is 2 and
  // compress is 1, so one swap moves address[1] to address[7], giving 1,0,0,0,0,0,0,2. Without
  // "::" exactly eight pieces are required.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // Serialize, compressing the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  // Because best_len starts at 1, only runs of two or more zero pieces are compressed. The strict
  // > keeps the first of equal runs: 1,0,0,2,0,0,3,4 serializes as "[1::2:0:0:3:4]".
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  static constexpr char k_hex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // After a previous piece only one ':' is added, since that piece already wrote one, giving
    // "1::2". At index 0 both colons are written. The zero pieces of the run are then skipped.
    if (best == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    // Prints hex digits without leading zeros but at least one digit, so 0x00AB prints "ab" and 0
    // prints "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned d = (v >> shift) & 15;
      if (d || started || shift == 0) {
        out.push_back(k_hex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Opens the ICU object once, on first use; a function-local static is initialized only once even
// with concurrent callers. A failed open keeps nullptr for the life of the process, and
// domain_to_ascii then fails every name that needs ICU.
const UIDNA* idna() {
  static const UIDNA* instance = [] {
    UErrorCode err = U_ZERO_ERROR;
    // The Bidi rule is checked by passes_bidi_rule below, not by ICU.
    UIDNA* u = uidna_openUTS46(
        UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, &err);
    return U_SUCCESS(err) ? u : nullptr;
  }();
  return instance;
}

// The label rule for right-to-left text in domain names, applied when the
// name holds any right-to-left character. All-ASCII labels are left out:
// a label such as "1" next to an Arabic label is accepted.
bool passes_bidi_rule(std::string_view unicode_domain) {
  // Collects the bidi class of every code point, label by label. labels starts with one empty
  // entry and gets a new one at each '.', while ascii_labels gets one flag per label as it ends.
  std::vector<std::vector<UCharDirection>> labels(1);
  bool bidi_domain = false;
  bool ascii_label = true;
  std::vector<bool> ascii_labels;
  for (int32_t i = 0, n = static_cast<int32_t>(unicode_domain.size()); i < n;) {
    UChar32 c;
    U8_NEXT(unicode_domain.data(), i, n, c);
    if (c == '.') {
      labels.emplace_back();
      ascii_labels.push_back(ascii_label);
      ascii_label = true;
      continue;
    }
    // Invalid UTF-8, for which U8_NEXT yields a negative value, fails the rule.
    if (c < 0) return false;
    if (c >= 0x80) ascii_label = false;
    UCharDirection d = u_charDirection(c);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER) bidi_domain = true;
    labels.back().push_back(d);
  }
  ascii_labels.push_back(ascii_label);
  // Names with no R, AL or AN character need no per-label check.
  if (!bidi_domain) return true;
  for (size_t li = 0; li < labels.size(); ++li) {
    const auto& label = labels[li];
    // Empty labels, from "a..b" or a trailing dot, and all-ASCII labels are skipped.
    if (label.empty() || ascii_labels[li]) continue;
    UCharDirection first = label.front();
    size_t end = label.size();
    while (end > 0 && label[end - 1] == U_DIR_NON_SPACING_MARK) --end;
    if (end == 0) return false;
    UCharDirection last = label[end - 1];
    // A right-to-left label may hold only R, AL, AN, EN, ES, CS, ET, ON, BN and NSM. European and
    // Arabic digits may not mix, and it must end in R, AL, EN or AN.
    if (first == U_RIGHT_TO_LEFT || first == U_RIGHT_TO_LEFT_ARABIC) {
      bool en = false, an = false;
      for (UCharDirection d : label) {
        switch (d) {
          case U_RIGHT_TO_LEFT:
          case U_RIGHT_TO_LEFT_ARABIC:
          case U_EUROPEAN_NUMBER_SEPARATOR:
          case U_COMMON_NUMBER_SEPARATOR:
          case U_EUROPEAN_NUMBER_TERMINATOR:
          case U_OTHER_NEUTRAL:
          case U_BOUNDARY_NEUTRAL:
          case U_DIR_NON_SPACING_MARK:
            break;
          case U_ARABIC_NUMBER:
            an = true;
            break;
          case U_EUROPEAN_NUMBER:
            en = true;
            break;
          default:
            return false;
        }
      }
      if (en && an) return false;
      if (last != U_RIGHT_TO_LEFT && last != U_RIGHT_TO_LEFT_ARABIC && last != U_EUROPEAN_NUMBER &&
          last != U_ARABIC_NUMBER)
        return false;
    } else if (first == U_LEFT_TO_RIGHT) {
      // A left-to-right label may hold only L, EN, ES, CS, ET, ON, BN and NSM, and must end in L
      // or EN.
      for (UCharDirection d : label) {
        switch (d) {
          case U_LEFT_TO_RIGHT:
          case U_EUROPEAN_NUMBER:
          case U_EUROPEAN_NUMBER_SEPARATOR:
          case U_COMMON_NUMBER_SEPARATOR:
          case U_EUROPEAN_NUMBER_TERMINATOR:
          case U_OTHER_NEUTRAL:
          case U_BOUNDARY_NEUTRAL:
          case U_DIR_NON_SPACING_MARK:
            break;
          default:
            return false;
        }
      }
      if (last != U_LEFT_TO_RIGHT && last != U_EUROPEAN_NUMBER) return false;
    } else {
      // A non-ASCII label that starts with any other class, such as a digit, fails.
      return false;
    }
  }
  return true;
}

// Whether `domain` (UTF-8) has a right-to-left or Arabic-digit character, or
// a punycode label that may decode to one.
bool may_hold_right_to_left(std::string_view domain) {
  for (int32_t i = 0, n = static_cast<int32_t>(domain.size()); i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(domain.data(), i, n, c);
    // Invalid UTF-8 answers true, so the full path still runs.
    if (c < 0) return true;
    if (c < 0x80) {
      // An ASCII label starting with "xn--", in any letter case, may decode to right-to-left text,
      // so it also answers true.
      bool label_start = start == 0 || domain[static_cast<size_t>(start) - 1] == '.';
      if (label_start && domain.size() - static_cast<size_t>(start) >= 4 && lower(domain[start]) == 'x' &&
          lower(domain[start + 1]) == 'n' && domain[start + 2] == '-' && domain[start + 3] == '-')
        return true;
      continue;
    }
    UCharDirection d = u_charDirection(c);
    if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  bool has_ace = false;
  if (ascii) {
    size_t start = 0;
    // Checks the start of the first label and of each label after a '.'. After a trailing dot,
    // start equals the size and fewer than four bytes remain, so the check fails harmlessly.
    while (start <= domain.size()) {
      if (domain.size() - start >= 4 && lower(domain[start]) == 'x' && lower(domain[start + 1]) == 'n' &&
          domain[start + 2] == '-' && domain[start + 3] == '-') {
        has_ace = true;
        break;
      }
      size_t dot = domain.find('.', start);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  std::string result;
  if (ascii && !has_ace) {
    result.reserve(domain.size());
    // The lowercased fast-path result still meets the empty and forbidden-code-point checks at the
    // end, so "" or "a b" fail.
    for (char c : domain) result.push_back(lower(c));
  } else {
    const UIDNA* u = idna();
    if (!u) return std::nullopt;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode err = U_ZERO_ERROR;
    // Starts with a generous buffer. On U_BUFFER_OVERFLOW_ERROR ICU reports the needed length, and
    // the call is repeated at exactly that size. err and info are reset first, because ICU calls
    // return at once when err already holds a failure.
    result.resize(domain.size() * 4 + 64);
    int32_t len = uidna_nameToASCII_UTF8(u, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
                                         static_cast<int32_t>(result.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      err = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      result.resize(static_cast<size_t>(len));
      len = uidna_nameToASCII_UTF8(u, domain.data(), static_cast<int32_t>(domain.size()), result.data(),
                                   static_cast<int32_t>(result.size()), &info, &err);
    }
    if (U_FAILURE(err)) return std::nullopt;
    result.resize(static_cast<size_t>(len));
    // Hyphen placement and DNS length limits are not checked by the lenient rules.
    constexpr uint32_t k_ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // Any error bit outside the ignored set, such as a disallowed code point or a CONTEXTJ
    // failure, fails the name.
    if (info.errors & ~k_ignored) return std::nullopt;
    // The rule is about the labels as written in Unicode, so decode the
    // punycode labels back first. Most names hold no right-to-left text at
    // all and skip this.
    if (!may_hold_right_to_left(domain)) {
      if (result.empty()) return std::nullopt;
      for (char c : result)
        if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
      return result;
    }
    // The ASCII result is decoded back to Unicode, so passes_bidi_rule also sees the labels that
    // arrived as punycode.
    std::string unicode(result.size() * 4 + 64, '\0');
    UIDNAInfo uinfo = UIDNA_INFO_INITIALIZER;
    err = U_ZERO_ERROR;
    int32_t ulen =
        uidna_nameToUnicodeUTF8(u, result.data(), static_cast<int32_t>(result.size()), unicode.data(),
                                static_cast<int32_t>(unicode.size()), &uinfo, &err);
    if (U_FAILURE(err)) return std::nullopt;
    unicode.resize(static_cast<size_t>(ulen));
    if (!passes_bidi_rule(unicode)) return std::nullopt;
  }
  // Both paths end here: an empty result fails, as does any forbidden domain code point left after
  // mapping.
  if (result.empty()) return std::nullopt;
  for (char c : result)
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  // Brackets mark an IPv6 literal. Only the text between them is parsed, and the serialization
  // adds them back.
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Opaque hosts are neither decoded nor mapped. Forbidden host code points fail, and the rest is
  // percent-encoded with the C0 control set, which also encodes bytes 0x80 and above.
  if (is_opaque) {
    for (char c : input)
      if (is_forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    percent_encode_append(out, input, EncodeSet::c0_control);
    return out;
  }
  std::string decoded;
  std::string_view domain = input;
  // Decoding only when a '%' is present avoids a copy. Decoded bytes that are not valid UTF-8 are
  // replaced lossily before IDNA.
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    if (!text::utf8_valid(decoded)) decoded = text::utf8_lossy(decoded);
    domain = decoded;
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace mirelkin::url::detail
