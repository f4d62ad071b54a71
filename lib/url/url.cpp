/*
 * Parses a URL string into a Record and serializes it back, following the WHATWG basic URL parser.
 * basic_parse trims and cleans the input (stray C0 and space at the ends, tabs and newlines
 * anywhere, ill-formed UTF-8), then runs Parser, a byte-at-a-time state machine that fills the
 * caller's Record and can start at an override state to change one component. The free function
 * parse runs it, stores serialize's output as href and wraps the Record in a shared, immutable Url
 * whose getters read it. Percent-encoding for every component goes through one set of compile-time
 * byte tables.
 */
#include "lib/url/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/text/utf8.h"
#include "lib/url/url_host.h"
#include "lib/url/url_internal.h"

namespace mirelkin::url {
namespace detail {
namespace {

// Passed to step() as the current character once the cursor is one past the last byte, so every
// state sees a definite end of input.
constexpr int k_eof = -1;

bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// ASCII-only lower-casing: non-ASCII bytes and punctuation pass unchanged, so schemes and
// comparisons never depend on the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// One bit table per encode set, indexed by byte; bytes >= 0x80 always encode.
struct EncodeTables {
  // Rows are indexed by the EncodeSet value; a true entry means the byte is percent-encoded in
  // that set.
  std::array<std::array<bool, 128>, 7> t{};
  // Each set is built from a smaller one, so c0 ⊂ fragment, c0 ⊂ query ⊂ special_query, and query
  // ⊂ path ⊂ userinfo ⊂ component.
  constexpr EncodeTables() {
    auto add = [](std::array<bool, 128>& row, const char* s) {
      for (; *s; ++s) row[static_cast<unsigned char>(*s)] = true;
    };
    std::array<bool, 128> c0{};
    for (int i = 0; i < 0x20; ++i) c0[i] = true;
    c0[0x7f] = true;
    auto fragment = c0;
    add(fragment, " \"<>`");
    auto query = c0;
    add(query, " \"#<>");
    auto special_query = query;
    add(special_query, "'");
    auto path = query;
    add(path, "?`{}^");
    // Net effect: the path set adds ?, `, { and } to the query set, but not ^; the userinfo set
    // below adds ^ back.
    path['^'] = false;
    auto userinfo = path;
    add(userinfo, "/:;=@[\\]^|");
    auto component = userinfo;
    add(component, "$%&+,");
    t[static_cast<int>(EncodeSet::c0_control)] = c0;
    t[static_cast<int>(EncodeSet::fragment)] = fragment;
    t[static_cast<int>(EncodeSet::query)] = query;
    t[static_cast<int>(EncodeSet::special_query)] = special_query;
    t[static_cast<int>(EncodeSet::path)] = path;
    t[static_cast<int>(EncodeSet::userinfo)] = userinfo;
    t[static_cast<int>(EncodeSet::component)] = component;
  }
};
// Built at compile time, so the tables need no initialisation order and can be read from any
// thread.
constexpr EncodeTables k_encode_tables;

// Writes `b` as "%XX" with upper-case hex when it is non-ASCII or marked in `row`; for example
// 0xE9 becomes "%E9" and, in the path set, '{' becomes "%7B".
inline void encode_byte(std::string& out, unsigned char b, const std::array<bool, 128>& row) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  if (b >= 0x80 || row[b]) {
    out.push_back('%');
    out.push_back(k_hex[b >> 4]);
    out.push_back(k_hex[b & 15]);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

bool is_windows_drive_letter(std::string_view s) {
  // Accepts the '|' form too (as in "C|"); the path state rewrites it to "C:" when it becomes the
  // first file segment.
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// "C:", "C:/x" and "c|#f" qualify; "C:x" does not, because the third byte must end the segment.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}
// "%2e" and "%2E" both count as a dot, so "%2E%2e" is a double dot as well.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Segment helpers for the "/seg/seg" path representation.
bool path_has_single_segment(const std::string& path) {
  return !path.empty() && path.find('/', 1) == std::string::npos;
}
// Returns the text between the leading slash and the next one: "/C:/x" gives "C:", and an empty
// path gives an empty view.
std::string_view first_segment(const std::string& path) {
  if (path.empty()) return {};
  size_t end = path.find('/', 1);
  return std::string_view(path).substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// Drops the last segment by cutting at the final slash ("/a/b" becomes "/a", "/a" becomes ""),
// except that a file URL whose only segment is a drive letter like "C:" keeps it.
void shorten_path(Url::Record& url) {
  if (url.scheme == "file" && path_has_single_segment(url.path) &&
      is_normalized_windows_drive_letter(first_segment(url.path)))
    return;
  if (url.path.empty()) return;
  url.path.erase(url.path.rfind('/'));
}

// Holds the cursor p_ and the current byte c_; a state that must look at the same byte again in a
// new state decrements p_, and the loop's increment brings it back.
class Parser {
 public:
  Parser(std::string_view input, const Url::Record* base, Url::Record& url, State override)
      : s_(input), base_(base), url_(url), override_(override) {}

  // The EOF byte is fed at p_ == n; if that step moves p_ back, the loop runs again and the next
  // state sees EOF too, which is why the end test comes after step().
  bool run() {
    state_ = override_ != State::none ? override_ : State::scheme_start;
    // Sets special_ from the scheme already in url_, which is what an override run starts from.
    scheme_changed();
    const auto n = static_cast<std::ptrdiff_t>(s_.size());
    for (p_ = 0;; ++p_) {
      c_ = p_ < n ? static_cast<unsigned char>(s_[p_]) : k_eof;
      int r = step();
      if (r == k_fail) return false;
      if (r == k_done) return true;
      // Stops only after EOF has been handled at the position one past the end.
      if (p_ >= n) break;
    }
    return true;
  }

 private:
  static constexpr int k_continue = 0, k_fail = 1, k_done = 2;

  // The bytes after the current one; empty at the last byte and at EOF.
  std::string_view remaining() const {
    auto next = static_cast<size_t>(p_ + 1);
    return next <= s_.size() ? s_.substr(next) : std::string_view{};
  }
  bool special() const { return special_; }
  void scheme_changed() { special_ = is_special_scheme(url_.scheme); }

  // Length of the run of bytes from `from` that `stop` does not end; the
  // states copy such runs in one step instead of byte by byte.
  template <class Stop>
  size_t plain_run(size_t from, Stop stop) const {
    size_t j = from;
    while (j < s_.size() && !stop(static_cast<unsigned char>(s_[j]))) ++j;
    return j - from;
  }
  bool has_override() const { return override_ != State::none; }

  // Keeps the "/seg" form: an empty `seg` still adds a slash, giving a trailing empty segment.
  void append_segment(std::string_view seg) {
    url_.path.push_back('/');
    url_.path.append(seg);
  }

  int step() {
    switch (state_) {
      case State::scheme_start:
        if (is_ascii_alpha(c_)) {
          buffer_.push_back(ascii_lower(static_cast<char>(c_)));
          state_ = State::scheme;
        } else if (!has_override()) {
          state_ = State::no_scheme;
          // Re-reads the same byte in no_scheme.
          --p_;
        } else {
          return k_fail;
        }
        return k_continue;

      case State::scheme:
        if (is_ascii_alnum(c_) || c_ == '+' || c_ == '-' || c_ == '.') {
          buffer_.push_back(ascii_lower(static_cast<char>(c_)));
        } else if (c_ == ':') {
          // The moved-from buffer is cleared before reuse because its state after a move is not
          // guaranteed.
          url_.scheme = std::move(buffer_);
          buffer_.clear();
          scheme_changed();
          if (url_.scheme == "file") {
            state_ = State::file;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
          } else if (special()) {
            state_ = State::special_authority_slashes;
          } else if (remaining().starts_with('/')) {
            state_ = State::path_or_authority;
            // Skips the first slash; path_or_authority then checks for the second.
            ++p_;
          } else {
            // A non-special scheme not followed by "/" (as in "mailto:x") gets an opaque path,
            // stored unsplit rather than as segments.
            url_.opaque_path = true;
            url_.path.clear();
            state_ = State::opaque_path;
          }
        } else if (!has_override()) {
          buffer_.clear();
          state_ = State::no_scheme;
          // No valid scheme: restarts at byte 0 (the loop's increment turns -1 into 0) and parses
          // the whole input as relative.
          p_ = -1;
        } else {
          return k_fail;
        }
        return k_continue;

      case State::no_scheme:
        // Without a base nothing relative can resolve; a base with an opaque path accepts only an
        // input that is a bare "#fragment".
        if (!base_ || (base_->opaque_path && c_ != '#')) return k_fail;
        if (base_->opaque_path && c_ == '#') {
          url_.scheme = base_->scheme;
          scheme_changed();
          url_.path = base_->path;
          url_.opaque_path = true;
          url_.query = base_->query;
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (base_->scheme != "file") {
          state_ = State::relative;
          --p_;
        } else {
          state_ = State::file;
          --p_;
        }
        return k_continue;

      case State::special_relative_or_authority:
        if (c_ == '/' && remaining().starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state_ = State::relative;
          --p_;
        }
        return k_continue;

      case State::path_or_authority:
        if (c_ == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --p_;
        }
        return k_continue;

      case State::relative:
        // Everything below copies from the base; the input then overrides from the first component
        // it contains.
        url_.scheme = base_->scheme;
        scheme_changed();
        if (c_ == '/' || (special() && c_ == '\\')) {
          state_ = State::relative_slash;
        } else {
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c_ == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c_ == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          } else if (c_ != k_eof) {
            url_.query.reset();
            shorten_path(url_);
            state_ = State::path;
            --p_;
          }
        }
        return k_continue;

      case State::relative_slash:
        if (special() && (c_ == '/' || c_ == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c_ == '/') {
          state_ = State::authority;
        } else {
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          state_ = State::path;
          --p_;
        }
        return k_continue;

      case State::special_authority_slashes:
        // Exactly "//" is consumed here; anything else is left for the next state, which skips any
        // further slashes and backslashes.
        state_ = State::special_authority_ignore_slashes;
        if (c_ == '/' && remaining().starts_with('/'))
          ++p_;
        else
          --p_;
        return k_continue;

      case State::special_authority_ignore_slashes:
        if (c_ != '/' && c_ != '\\') {
          state_ = State::authority;
          --p_;
        }
        return k_continue;

      case State::authority:
        if (c_ == '@') {
          // Every '@' but the last is part of the credentials, so an earlier one is put back into
          // the buffer as "%40" before encoding.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          const auto& row = k_encode_tables.t[static_cast<int>(EncodeSet::userinfo)];
          for (char ch : buffer_) {
            // Only the first ':' separates username from password; later ones are encoded into the
            // password.
            if (ch == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            encode_byte(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(ch),
                        row);
          }
          buffer_.clear();
        } else if (c_ == k_eof || c_ == '/' || c_ == '?' || c_ == '#' || (special() && c_ == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return k_fail;
          // Rewinds to just before the bytes collected since the last '@' (or since the authority
          // began) so the host state reads them again; for "u@h/" at '/', p_ moves back 2 to the
          // '@' and the next step reads 'h'.
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          bool sp = special();
          // The run includes the current byte, so p_ advances by run - 1 and the loop's increment
          // lands on the stopping byte.
          size_t run = plain_run(static_cast<size_t>(p_), [sp](unsigned char b) {
            return b == '@' || b == '/' || b == '?' || b == '#' || (sp && b == '\\');
          });
          buffer_.append(s_.substr(static_cast<size_t>(p_), run));
          p_ += static_cast<std::ptrdiff_t>(run) - 1;
        }
        return k_continue;

      case State::host:
      case State::hostname:
        // A host override on a file URL is handled by file_host, which treats "localhost" and
        // drive letters differently.
        if (has_override() && url_.scheme == "file") {
          --p_;
          state_ = State::file_host;
        } else if (c_ == ':' && !inside_brackets_) {
          if (buffer_.empty()) return k_fail;
          if (override_ == State::hostname) return k_fail;
          auto host = parse_host(buffer_, !special());
          if (!host) return k_fail;
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::port;
        } else if (c_ == k_eof || c_ == '/' || c_ == '?' || c_ == '#' || (special() && c_ == '\\')) {
          --p_;
          if (special() && buffer_.empty()) return k_fail;
          // An override that would clear the host while credentials or a port remain ends without
          // changing anything.
          if (has_override() && buffer_.empty() &&
              (!url_.username.empty() || !url_.password.empty() || url_.port))
            return k_done;
          auto host = parse_host(buffer_, !special());
          if (!host) return k_fail;
          url_.host = std::move(*host);
          buffer_.clear();
          state_ = State::path_start;
          if (has_override()) return k_done;
        } else {
          // The run below stops at '[' and ']', so each bracket passes through this step and
          // updates the flag.
          if (c_ == '[') inside_brackets_ = true;
          if (c_ == ']') inside_brackets_ = false;
          buffer_.push_back(static_cast<char>(c_));
          bool sp = special();
          size_t run = plain_run(static_cast<size_t>(p_) + 1, [sp](unsigned char b) {
            return b == ':' || b == '/' || b == '?' || b == '#' || b == '[' || b == ']' || (sp && b == '\\');
          });
          buffer_.append(s_.substr(static_cast<size_t>(p_) + 1, run));
          p_ += static_cast<std::ptrdiff_t>(run);
        }
        return k_continue;

      case State::port:
        if (is_ascii_digit(c_)) {
          buffer_.push_back(static_cast<char>(c_));
        } else if (c_ == k_eof || c_ == '/' || c_ == '?' || c_ == '#' || (special() && c_ == '\\') ||
                   has_override()) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              // Checked after every digit, so the value never exceeds 65535 * 10 + 9 and cannot
              // overflow; "65536" fails and "00080" is 80.
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return k_fail;
            }
            auto def = default_port(url_.scheme);
            if (def && *def == port)
              url_.port.reset();
            else
              url_.port = static_cast<std::uint16_t>(port);
            buffer_.clear();
            if (has_override()) return k_done;
          }
          // Reached with an override only when no digit was given, which fails.
          if (has_override()) return k_fail;
          state_ = State::path_start;
          --p_;
        } else {
          return k_fail;
        }
        return k_continue;

      case State::file:
        url_.scheme = "file";
        // Set directly because the scheme is always "file" from here on.
        special_ = true;
        url_.host = std::string();
        if (c_ == '/' || c_ == '\\') {
          state_ = State::file_slash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c_ == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c_ == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          } else if (c_ != k_eof) {
            url_.query.reset();
            // A relative input starting with a drive letter replaces the base path instead of
            // resolving against it.
            if (!starts_with_windows_drive_letter(s_.substr(static_cast<size_t>(p_))))
              shorten_path(url_);
            else
              url_.path.clear();
            state_ = State::path;
            --p_;
          }
        } else {
          state_ = State::path;
          --p_;
        }
        return k_continue;

      case State::file_slash:
        if (c_ == '/' || c_ == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(s_.substr(static_cast<size_t>(p_))) &&
                is_normalized_windows_drive_letter(first_segment(base_->path)))
              append_segment(first_segment(base_->path));
          }
          state_ = State::path;
          --p_;
        }
        return k_continue;

      case State::file_host:
        if (c_ == k_eof || c_ == '/' || c_ == '\\' || c_ == '?' || c_ == '#') {
          --p_;
          if (!has_override() && is_windows_drive_letter(buffer_)) {
            // The buffer is kept: the path state takes it as the first segment.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host = std::string();
            if (has_override()) return k_done;
            state_ = State::path_start;
          } else {
            auto host = parse_host(buffer_, !special());
            if (!host) return k_fail;
            // "localhost" as a file host becomes the empty host.
            if (*host == "localhost") host->clear();
            url_.host = std::move(*host);
            if (has_override()) return k_done;
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_.push_back(static_cast<char>(c_));
        }
        return k_continue;

      case State::path_start:
        if (special()) {
          state_ = State::path;
          // The leading slash or backslash is consumed; the path state then reads the first
          // segment.
          if (c_ != '/' && c_ != '\\') --p_;
        } else if (!has_override() && c_ == '?') {
          url_.query = std::string();
          state_ = State::query;
        } else if (!has_override() && c_ == '#') {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c_ != k_eof) {
          state_ = State::path;
          if (c_ != '/') --p_;
        } else if (has_override() && !url_.host) {
          append_segment("");
        }
        return k_continue;

      case State::path:
        if (c_ == k_eof || c_ == '/' || (special() && c_ == '\\') ||
            (!has_override() && (c_ == '?' || c_ == '#'))) {
          bool slash = c_ == '/' || (special() && c_ == '\\');
          // ".." removes the previous segment; at the end of the path an empty segment is added,
          // so "/a/.." becomes "/" and not "".
          if (is_double_dot(buffer_)) {
            shorten_path(url_);
            if (!slash) append_segment("");
          } else if (is_single_dot(buffer_) && !slash) {
            append_segment("");
          } else if (!is_single_dot(buffer_)) {
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
              buffer_[1] = ':';
            append_segment(buffer_);
          }
          buffer_.clear();
          if (c_ == '?') {
            url_.query = std::string();
            state_ = State::query;
          } else if (c_ == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
        } else {
          const auto& row = k_encode_tables.t[static_cast<int>(EncodeSet::path)];
          // The current byte is encoded alone; the run copies the following bytes verbatim because
          // it stops at any byte that would need encoding or end the segment.
          encode_byte(buffer_, static_cast<unsigned char>(c_), row);
          bool sp = special(), ov = has_override();
          size_t run = plain_run(static_cast<size_t>(p_) + 1, [&row, sp, ov](unsigned char b) {
            return b >= 0x80 || row[b] || b == '/' || (sp && b == '\\') || (!ov && (b == '?' || b == '#'));
          });
          buffer_.append(s_.substr(static_cast<size_t>(p_) + 1, run));
          p_ += static_cast<std::ptrdiff_t>(run);
        }
        return k_continue;

      case State::opaque_path:
        if (c_ == '?' && !has_override()) {
          url_.query = std::string();
          state_ = State::query;
        } else if (c_ == '#' && !has_override()) {
          url_.fragment = std::string();
          state_ = State::fragment;
        } else if (c_ == ' ') {
          // A space is kept literally unless it comes just before a '?' or '#', where it becomes
          // "%20".
          auto rest = remaining();
          if (rest.starts_with('?') || rest.starts_with('#'))
            url_.path.append("%20");
          else
            url_.path.push_back(' ');
        } else if (c_ != k_eof) {
          encode_byte(url_.path, static_cast<unsigned char>(c_),
                      k_encode_tables.t[static_cast<int>(EncodeSet::c0_control)]);
        }
        return k_continue;

      case State::query:
        if ((!has_override() && c_ == '#') || c_ == k_eof) {
          if (c_ == '#') {
            url_.fragment = std::string();
            state_ = State::fragment;
          }
        } else {
          if (!url_.query) url_.query = std::string();
          // Special schemes also encode the single quote in the query.
          const auto& row =
              k_encode_tables.t[static_cast<int>(special() ? EncodeSet::special_query : EncodeSet::query)];
          encode_byte(*url_.query, static_cast<unsigned char>(c_), row);
          bool ov = has_override();
          size_t run = plain_run(static_cast<size_t>(p_) + 1, [&row, ov](unsigned char b) {
            return b >= 0x80 || row[b] || (!ov && b == '#');
          });
          url_.query->append(s_.substr(static_cast<size_t>(p_) + 1, run));
          p_ += static_cast<std::ptrdiff_t>(run);
        }
        return k_continue;

      case State::fragment:
        if (c_ != k_eof) {
          if (!url_.fragment) url_.fragment = std::string();
          const auto& row = k_encode_tables.t[static_cast<int>(EncodeSet::fragment)];
          encode_byte(*url_.fragment, static_cast<unsigned char>(c_), row);
          size_t run =
              plain_run(static_cast<size_t>(p_) + 1, [&row](unsigned char b) { return b >= 0x80 || row[b]; });
          url_.fragment->append(s_.substr(static_cast<size_t>(p_) + 1, run));
          p_ += static_cast<std::ptrdiff_t>(run);
        }
        return k_continue;

      case State::none:
        break;
    }
    return k_fail;
  }

  std::string_view s_;
  const Url::Record* base_;
  Url::Record& url_;
  State override_;
  State state_ = State::scheme_start;
  std::ptrdiff_t p_ = 0;
  int c_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  bool special_ = false;
};

// Includes the space and every C0 control; used only to trim the two ends of the input.
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  // Switching on the length first means at most two string comparisons per call.
  switch (scheme.size()) {
    case 2:
      return scheme == "ws";
    case 3:
      return scheme == "ftp" || scheme == "wss";
    case 4:
      return scheme == "http" || scheme == "file";
    case 5:
      return scheme == "https";
    default:
      return false;
  }
}

// Only special schemes other than file have a default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Encodes every byte of `input` by the chosen set; bytes that need no encoding are copied.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  const auto& row = k_encode_tables.t[static_cast<int>(set)];
  for (char c : input) encode_byte(out, static_cast<unsigned char>(c), row);
}

bool basic_parse(std::string_view input, const Url::Record* base, Url::Record& url, State state_override) {
  std::string cleaned;
  // Trimming applies only to a full parse; with an override the input is a component value and
  // keeps its ends.
  if (state_override == State::none) {
    size_t b = 0, e = input.size();
    while (b < e && is_c0_or_space(static_cast<unsigned char>(input[b]))) ++b;
    while (e > b && is_c0_or_space(static_cast<unsigned char>(input[e - 1]))) --e;
    input = input.substr(b, e - b);
  }
  bool needs_copy = false, ascii = true;
  for (char c : input) {
    needs_copy |= is_tab_or_newline(c);
    ascii &= static_cast<unsigned char>(c) < 0x80;
  }
  // The UTF-8 check is skipped when every byte is ASCII.
  bool valid = ascii || text::utf8_valid(input);
  if (needs_copy || !valid) {
    if (needs_copy) {
      cleaned.reserve(input.size());
      for (char c : input)
        if (!is_tab_or_newline(c)) cleaned.push_back(c);
    } else {
      cleaned.assign(input);
    }
    if (!valid) cleaned = text::utf8_lossy(cleaned);
    // `cleaned` outlives the parser below, so the view stays valid for the whole run.
    input = cleaned;
  }
  Parser parser(input, base, url, state_override);
  return parser.run();
}

// The path is stored already in serialized "/seg/seg" or opaque form.
std::string serialize_path(const Url::Record& url) { return url.path; }

std::string serialize(const Url::Record& url) {
  std::string out;
  out.reserve(url.scheme.size() + url.path.size() + (url.host ? url.host->size() : 0) + 16 +
              (url.query ? url.query->size() : 0) + (url.fragment ? url.fragment->size() : 0));
  out.append(url.scheme);
  out.push_back(':');
  if (url.host) {
    out.append("//");
    if (!url.username.empty() || !url.password.empty()) {
      out.append(url.username);
      if (!url.password.empty()) {
        out.push_back(':');
        out.append(url.password);
      }
      out.push_back('@');
    }
    out.append(*url.host);
    if (url.port) {
      out.push_back(':');
      out.append(std::to_string(*url.port));
    }
  } else if (!url.opaque_path && url.path.size() > 1 && url.path[0] == '/' && url.path[1] == '/') {
    out.append("/.");
  }
  out.append(url.path);
  if (url.query) {
    out.push_back('?');
    out.append(*url.query);
  }
  if (url.fragment) {
    out.push_back('#');
    out.append(*url.fragment);
  }
  return out;
}

}  // namespace detail

Url::Url(std::shared_ptr<const Record> record) : record_(std::move(record)) {}
const Url::Record& Url::record() const { return *record_; }

// Returns the text serialize produced when the URL was parsed.
std::string Url::href() const { return record_->href; }
std::string Url::protocol() const { return record_->scheme + ":"; }
const std::string& Url::scheme() const { return record_->scheme; }
const std::string& Url::username() const { return record_->username; }
const std::string& Url::password() const { return record_->password; }
// "example.com:8080" when a port is set; the host alone when not; empty when there is no host.
std::string Url::host() const {
  if (!record_->host) return {};
  if (!record_->port) return *record_->host;
  return *record_->host + ":" + std::to_string(*record_->port);
}
std::string Url::hostname() const { return record_->host.value_or(std::string()); }
std::string Url::port() const { return record_->port ? std::to_string(*record_->port) : std::string(); }
std::optional<std::uint16_t> Url::port_number() const { return record_->port; }
std::string Url::pathname() const { return detail::serialize_path(*record_); }
std::string Url::search() const {
  // Null and empty queries both give ""; query() tells them apart.
  if (!record_->query || record_->query->empty()) return {};
  return "?" + *record_->query;
}
std::string Url::hash() const {
  if (!record_->fragment || record_->fragment->empty()) return {};
  return "#" + *record_->fragment;
}
bool Url::has_host() const { return record_->host.has_value(); }
bool Url::has_opaque_path() const { return record_->opaque_path; }
bool Url::is_special() const { return detail::is_special_scheme(record_->scheme); }
const std::optional<std::string>& Url::query() const { return record_->query; }
const std::optional<std::string>& Url::fragment() const { return record_->fragment; }

std::string Url::origin() const {
  const Record& r = *record_;
  if (r.scheme == "blob") {
    Record inner;
    if (!detail::basic_parse(detail::serialize_path(r), nullptr, inner)) return "null";
    if (inner.scheme != "http" && inner.scheme != "https") return "null";
    inner.href = detail::serialize(inner);
    return Url(std::make_shared<const Record>(std::move(inner))).origin();
  }
  // These schemes have a tuple origin; every other scheme, file included, gives "null".
  if (r.scheme == "http" || r.scheme == "https" || r.scheme == "ws" || r.scheme == "wss" ||
      r.scheme == "ftp") {
    // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) about
    // a chain of string + literal.
    std::string out = r.scheme;
    out += "://";
    out += r.host.value_or(std::string());
    if (r.port) {
      out += ':';
      out += std::to_string(*r.port);
    }
    return out;
  }
  return "null";
}

std::expected<Url, std::string> parse(std::string_view input, const Url* base) {
  auto record = std::make_shared<Url::Record>();
  // The Record is filled in place, and on failure it is discarded, so no partly parsed URL reaches
  // the caller.
  if (!detail::basic_parse(input, base ? &base->record() : nullptr, *record))
    return std::unexpected(std::string("invalid URL"));
  record->href = detail::serialize(*record);
  return Url(std::move(record));
}

std::expected<Url, std::string> parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  if (!parsed_base) return std::unexpected(std::string("invalid base URL"));
  // The base is parsed alone first; an invalid base gives its own error text before the input is
  // looked at.
  return parse(input, &*parsed_base);
}

}  // namespace mirelkin::url
