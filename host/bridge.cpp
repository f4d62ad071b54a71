#include "host/bridge.h"

#include "context/access/access_authority.h"

#include <algorithm>
#include <array>
#include <random>

namespace mirelkin::host {

namespace {

// Host commands are answered by the command part after "|".
constexpr std::string_view k_plugin_prefix = "plugin:";

constexpr std::string_view k_wrapper = R"JS(
(function () {
  'use strict';
  if (window.mirelkinBridge) return;
  var pending = new Map();
  var waiting = [];
  var mine = new Set();
  var next = 1;
  var token = null;
  var host = null;
  function send(call) { host.invoke(token, call.id, call.command, call.body, call.bytes); }
  function flush() {
    if (!host || token === null) return;
    var calls = waiting;
    waiting = [];
    calls.forEach(send);
  }
  Object.defineProperty(window, '__mirelkinBridgeToken', {
    value: function (t) { token = String(t); mine.add(token); flush(); },
    enumerable: false, configurable: false, writable: false
  });
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      var bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      var body;
      try {
        body = bytes ? '{}' : JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e));
        return;
      }
      var call = { id: id, command: String(command), body: body, bytes: bytes };
      pending.set(id, { resolve: resolve, reject: reject, call: call });
      if (host && token !== null) send(call); else waiting.push(call);
    });
  }
  Object.defineProperty(window, 'mirelkinBridge', {
    value: Object.freeze({ invoke: invoke }),
    enumerable: false, configurable: false, writable: false
  });
  try {
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.mirelkinHost;
      host.answered.connect(function (t, id, ok, payload) {
        if (!mine.has(t) || !pending.has(id)) return;
        var call = pending.get(id);
        pending.delete(id);
        if (!ok) { call.reject(payload); return; }
        var value = null;
        try { value = JSON.parse(payload); } catch (e) { call.reject(String(e)); return; }
        call.resolve(value);
      });
      // A call sent just before this document navigated within itself
      // comes back unjudged; it goes again with the token that followed.
      host.stale.connect(function (t, id) {
        if (!mine.has(t) || !pending.has(id)) return;
        var call = pending.get(id).call;
        if (token !== null && token !== t) { send(call); return; }
        token = null;
        waiting.push(call);
        host.requestToken();
      });
      host.requestToken();
      flush();
    });
  } catch (e) {}
})();
)JS";

std::string random_token() {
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

nlohmann::json size_json(const PhysicalSize& size) {
  return {{"width", size.width}, {"height", size.height}};
}

}  // namespace

std::string_view bridge_wrapper_script() { return k_wrapper; }

std::string token_delivery_script(std::string_view token) {
  // Tokens are hex digits only, so the text needs no escaping.
  std::string script = "window.__mirelkinBridgeToken && window.__mirelkinBridgeToken('";
  script += token;
  script += "')";
  return script;
}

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
  if (!binding) return {MessageVerdict::Kind::unknown, {}};
  if (binding->generation != generation) return {MessageVerdict::Kind::stale, {}};
  return {MessageVerdict::Kind::judge, binding->address};
}

std::expected<nlohmann::json, std::string> answer_plugin_command(std::string_view command,
                                                                 const nlohmann::json& arguments,
                                                                 const PluginEnvironment& env) {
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
      if (title.empty()) title = env.product_name;
      if (env.show_notification) env.show_notification(std::move(title), text("body"));
      return nullptr;
    }
    return not_found;
  }
  return not_found;
}

}  // namespace mirelkin::host
