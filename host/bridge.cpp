/*
 * Fills the embedded bridge scripts with the call limit and refusal texts, screens a call's
 * argument text before parsing, keeps each view's document tokens and answers the host's own
 * plugin commands. message_verdict accepts a token only while its generation matches the view's
 * current one, and then hands on the address the token was bound to.
 */
#include "host/bridge.h"

#include "context/access/access_authority.h"

#include <algorithm>
#include <array>
#include <random>

// host/bridge_relay.js and host/bridge_page.js, embedded by the build.
#include "host/embedded/bridge_page_js.h"
#include "host/embedded/bridge_relay_js.h"

namespace mirelkin::host {

namespace {

// Host commands are answered by the command part after "|".
constexpr std::string_view k_plugin_prefix = "plugin:";

// Gives 32 lowercase hex digits: four words, each giving eight nibbles from its low 32 bits,
// lowest nibble first.
std::string random_token() {
  // Seeded once per thread from eight system draws, so no two threads share generator state.
  static thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  std::random_device device;
  constexpr char k_hex[] = "0123456789abcdef";
  std::string token;
  // Mixes the system's random source into every token so that no token can
  // be derived from an earlier one.
  for (int word = 0; word < 4; ++word) {
    std::uint64_t bits = engine() ^ (static_cast<std::uint64_t>(device()) << 32 | device());
    for (int i = 0; i < 8; ++i) {
      token += k_hex[bits & 0xF];
      bits >>= 4;
    }
  }
  return token;
}

// `text` with every `placeholder` replaced by `value`.
void fill(std::string& text, std::string_view placeholder, std::string_view value) {
  // Searching resumes past the inserted value, so a value that contains the placeholder is not
  // expanded again; after "{{LIMIT}}" becomes "4194304", the next search starts after those seven
  // digits.
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), value);
    at += value.size();
  }
}

// The page scripts with the call limit and the refusal's two texts (as
// JSON string literals) written in.
std::string filled_script(std::string_view script) {
  std::string text(script);
  fill(text, "{{LIMIT}}", std::to_string(k_max_call_length));
  // Dumped as JSON string literals, quotes and escapes included, so the script can use them as
  // they stand.
  fill(text, "{{REFUSED_BEFORE}}", nlohmann::json(context::access::k_not_allowed_before).dump());
  fill(text, "{{REFUSED_AFTER}}", nlohmann::json(context::access::k_not_allowed_after).dump());
  return text;
}

// The UTF-16 unit of the escape \uXXXX that starts at `at`, if there is one.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  // All six characters must be present; any non-hex digit gives nothing, and the caller then
  // copies the escape unchanged.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char h = text[k];
    value <<= 4;
    if (h >= '0' && h <= '9') {
      value |= static_cast<unsigned>(h - '0');
    } else if (h >= 'a' && h <= 'f') {
      value |= static_cast<unsigned>(h - 'a' + 10);
    } else if (h >= 'A' && h <= 'F') {
      value |= static_cast<unsigned>(h - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

nlohmann::json size_json(const PhysicalSize& size) {
  return {{"width", size.width}, {"height", size.height}};
}

}  // namespace

std::string bridge_relay_script() {
  return filled_script(
      {reinterpret_cast<const char*>(embedded::bridge_relay_js), embedded::bridge_relay_js_size});
}

std::string bridge_page_script() {
  return filled_script(
      {reinterpret_cast<const char*>(embedded::bridge_page_js), embedded::bridge_page_js_size});
}

std::expected<std::string, std::string> prepare_arguments(std::string_view text) {
  // 4 << 20 is 4194304 units, and a unit takes at most three UTF-8 bytes, so anything over
  // 12582912 bytes is refused unread.
  if (text.size() > 3 * k_max_call_length) return std::unexpected(std::string(k_call_too_large));
  std::string out;
  out.reserve(text.size());
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Brackets count only outside strings; the check runs on each opening bracket, so the 129th
    // unclosed one fails.
    if (!in_string) {
      if (c == '[' || c == '{') {
        if (++depth > k_max_argument_depth) return std::unexpected(std::string(k_call_too_deep));
      } else if (c == ']' || c == '}') {
        --depth;
      } else if (c == '"') {
        in_string = true;
      }
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    // A backslash as the very last character is copied as it is, left for the JSON reader.
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    // An escape: only \uXXXX surrogates need a look; the rest is copied.
    const auto unit = escaped_unit(text, i);
    // The backslash and its escaped character are copied together, so an escaped quote never ends
    // the string.
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      out += c;
      out += text[++i];
      continue;
    }
    const auto partner = *unit <= 0xDBFF ? escaped_unit(text, i + 6) : std::nullopt;
    if (partner && *partner >= 0xDC00 && *partner <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 11;
    } else {
      out += "\\ufffd";
      i += 5;
    }
  }
  return out;
}

std::string token_delivery_script(std::string_view token, bool may_grant) {
  // Tokens are hex digits only, so the text needs no escaping.
  std::string script = "window.__mirelkinBridgeToken && window.__mirelkinBridgeToken('";
  script += token;
  script += may_grant ? "', true)" : "', false)";
  return script;
}

// The newest goes last and the oldest are dropped beyond k_kept, so a token issued 64 times before
// the newest is no longer known.
std::string DocumentTokens::issue(std::string address, std::uint64_t generation) {
  std::string token = random_token();
  issued_.emplace_back(token, Binding{std::move(address), generation});
  while (issued_.size() > k_kept) issued_.pop_front();
  return token;
}

std::optional<DocumentTokens::Binding> DocumentTokens::binding_of(std::string_view token) const {
  for (const auto& [t, binding] : issued_) {
    if (t == token) return binding;
  }
  return std::nullopt;
}

MessageVerdict message_verdict(const DocumentTokens& tokens, std::string_view token,
                               std::uint64_t generation) {
  const auto binding = tokens.binding_of(token);
  // An unknown token is refused, a known one of an older generation is stale, and only a current
  // one is judged by its bound address.
  if (!binding) return {MessageVerdict::Kind::unknown, {}};
  if (binding->generation != generation) return {MessageVerdict::Kind::stale, {}};
  return {MessageVerdict::Kind::judge, binding->address};
}

std::expected<nlohmann::json, std::string> answer_plugin_command(std::string_view command,
                                                                 const nlohmann::json& arguments,
                                                                 const PluginEnvironment& env) {
  // Strips "plugin:" when present and splits at the first '|': "plugin:app|name" gives facility
  // "app" and name "name"; with no bar the name is empty, which every known facility answers with
  // not_found.
  std::string_view rest = command.substr(command.starts_with(k_plugin_prefix) ? k_plugin_prefix.size() : 0);
  const auto bar = rest.find('|');
  const std::string_view facility = rest.substr(0, bar);
  const std::string_view name = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  const auto not_found = std::unexpected(context::access::command_not_found_message(command));

  // The host's own command sets and the registered facilities; names outside
  // these are unknown plugins.
  static constexpr std::array<std::string_view, 11> k_host_sets = {
      "app",  "event",   "image",  "menu",   "path",     "resources",
      "tray", "webview", "window", "opener", "autostart"};
  // "notification" is known only once registered; the other host sets are always known, but only
  // app and window answer here and the rest give not_found.
  const bool known = facility == "notification"
                         ? env.notifications_registered
                         : std::find(k_host_sets.begin(), k_host_sets.end(), facility) != k_host_sets.end();
  if (!known) return std::unexpected(context::access::plugin_not_found_message(facility));

  if (facility == "app") {
    if (name == "name") return env.product_name;
    if (name == "version") return env.version;
    if (name == "identifier") return env.identifier;
    if (name == "host_version") return env.host_version;
    return not_found;
  }
  if (facility == "window") {
    // Unknown names are turned away before the window is read; an unset caller_window counts as no
    // window.
    if (name != "title" && name != "inner_size" && name != "scale_factor" && name != "is_visible")
      return not_found;
    const auto window = env.caller_window ? env.caller_window() : std::nullopt;
    if (!window) return std::unexpected(std::string("window not found"));
    if (name == "title") return window->title;
    if (name == "inner_size") return size_json(window->inner_size);
    if (name == "scale_factor") return window->scale_factor;
    return window->visible;
  }
  if (facility == "notification") {
    if (name == "is_permission_granted") return true;
    if (name == "request_permission" || name == "permission_state") return "granted";
    if (name == "notify") {
      // Accepts the options either at the top level or under "options".
      const nlohmann::json& options =
          arguments.is_object() && arguments.contains("options") ? arguments["options"] : arguments;
      auto text = [&](const char* key) {
        return options.is_object() && options.contains(key) && options[key].is_string()
                   ? options[key].get<std::string>()
                   : std::string();
      };
      std::string title = text("title");
      // An empty or missing title falls back to the product name and a missing body becomes empty;
      // with show_notification unset nothing is shown, and the answer is JSON null either way.
      if (title.empty()) title = env.product_name;
      if (env.show_notification) env.show_notification(std::move(title), text("body"));
      return nullptr;
    }
    return not_found;
  }
  return not_found;
}

}  // namespace mirelkin::host
