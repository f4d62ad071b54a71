// Runs the public URL parsing and host to-ASCII data against the parser.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "lib/url/url.h"

namespace {

using mirelkin::url::parse;
using mirelkin::url::Url;

// MIRELKIN_CONFORMANCE_DIR is a macro given to the build; the data files sit in its wpt folder.
std::filesystem::path data_dir() { return std::filesystem::path(MIRELKIN_CONFORMANCE_DIR) / "wpt"; }

bool is_surrogate_escape(std::string_view s, size_t i, unsigned lo, unsigned hi) {
  // Needs six characters starting at i (backslash, u, four hex digits); the value is then tested
  // against the closed range lo to hi.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return false;
  unsigned v = std::stoul(std::string(s.substr(i + 2, 4)), nullptr, 16);
  return v >= lo && v <= hi;
}

// The data holds lone UTF-16 surrogates, which a script engine turns into
// U+FFFD before the parser sees them; do the same before reading the JSON.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    // A high surrogate followed by a low one is a valid pair and is copied whole, 12 characters; i
    // += 11 plus the loop step moves past both.
    if (is_surrogate_escape(text, i, 0xD800, 0xDBFF) && is_surrogate_escape(text, i + 6, 0xDC00, 0xDFFF)) {
      out.append(text, i, 12);
      i += 11;
    } else if (is_surrogate_escape(text, i, 0xD800, 0xDFFF)) {
      out.append("\\uFFFD");
      i += 5;
    } else {
      // Any other escape is copied as a backslash plus its next character. This way an escaped
      // backslash followed by text such as uD800 is not taken for a surrogate escape.
      out.append(text, i, 2);
      ++i;
    }
  }
  return out;
}

std::optional<nlohmann::json> load(const std::string& name) {
  std::ifstream in(data_dir() / name);
  // A missing file gives nullopt, which the tests turn into a skip rather than a failure.
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nlohmann::json::parse(replace_lone_surrogates(text));
}

// Cases the parser does not pass, each with the reason. Keyed by input and base.
const std::set<std::pair<std::string, std::string>> k_known_url_gaps = {};

std::string describe(const nlohmann::json& c) {
  std::string s = "input=" + c["input"].dump();
  if (c.contains("base")) s += " base=" + c["base"].dump();
  return s;
}

TEST(UrlConformance, UrlTestData) {
  auto data = load("urltestdata.json");
  if (!data) GTEST_SKIP() << "conformance data not found under " << data_dir();
  int total = 0, passed = 0;
  for (const auto& c : *data) {
    // Non-object entries are skipped and not counted in the total.
    if (!c.is_object()) continue;
    ++total;
    std::string input = c["input"].get<std::string>();
    std::optional<std::string> base;
    if (c.contains("base") && !c["base"].is_null()) base = c["base"].get<std::string>();
    // Starts as an error value, so the variable exists before one of the two parse calls assigns
    // it.
    std::expected<Url, std::string> result = std::unexpected(std::string());
    if (base) {
      result = parse(input, *base);
    } else {
      result = parse(input);
    }
    std::string failure_text;
    // value() reads a missing failure key as false, so the case must then parse.
    if (c.value("failure", false)) {
      if (result) failure_text = "expected failure, got " + result->href();
    } else if (!result) {
      failure_text = "unexpected failure";
    } else {
      const Url& u = *result;
      // Only keys present in the case are compared; mismatches accumulate so that one line lists
      // every wrong component.
      auto check = [&](const char* key, const std::string& got) {
        if (c.contains(key) && c[key].get<std::string>() != got)
          failure_text += std::string(key) + ": want " + c[key].dump() + " got \"" + got + "\"; ";
      };
      check("href", u.href());
      check("protocol", u.protocol());
      check("username", u.username());
      check("password", u.password());
      check("host", u.host());
      check("hostname", u.hostname());
      check("port", u.port());
      check("pathname", u.pathname());
      check("search", u.search());
      check("hash", u.hash());
      check("origin", u.origin());
      // The serialization must parse back to itself.
      auto again = parse(u.href());
      if (!again || again->href() != u.href()) failure_text += "href does not round-trip; ";
    }
    // An absent base is looked up as "", matching how gap entries are keyed.
    bool known = k_known_url_gaps.count({input, base.value_or("")}) > 0;
    if (failure_text.empty()) {
      ++passed;
    } else if (!known) {
      ADD_FAILURE() << describe(c) << ": " << failure_text;
    }
  }
  // Prints a pass tally next to any failures.
  std::printf("urltestdata: %d of %d cases pass\n", passed, total);
}

TEST(UrlConformance, ToAscii) {
  auto data = load("toascii.json");
  if (!data) GTEST_SKIP() << "conformance data not found under " << data_dir();
  int total = 0, passed = 0;
  for (const auto& c : *data) {
    if (!c.is_object()) continue;
    ++total;
    std::string input = c["input"].get<std::string>();
    // The input becomes the host of an https URL with path /x, so host rules apply, and a host
    // that spills into the path shows up in pathname.
    auto result = parse("https://" + input + "/x");
    std::string failure_text;
    // A null output means the host must be refused.
    if (c["output"].is_null()) {
      if (result) failure_text = "expected failure, got " + result->href();
    } else if (!result) {
      failure_text = "unexpected failure";
    } else {
      std::string want = c["output"].get<std::string>();
      // No port is given, so host and hostname must both equal the ASCII form.
      if (result->host() != want) failure_text = "host: want " + want + " got " + result->host();
      if (result->hostname() != want) failure_text += " hostname: got " + result->hostname();
      if (result->pathname() != "/x") failure_text += " pathname: got " + result->pathname();
    }
    // There is no gap list here: every mismatch is a test failure.
    if (failure_text.empty())
      ++passed;
    else
      ADD_FAILURE() << "input=" << c["input"].dump() << ": " << failure_text;
  }
  std::printf("toascii: %d of %d cases pass\n", passed, total);
}

}  // namespace
