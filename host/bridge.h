#pragma once

// The script bridge's plain logic: the page-side wrapper script, the
// per-document tokens that tie a message to the document that sent it, and
// the host's own default command sets. The Qt backend carries messages; the
// decisions are made here. Pure C++, no engine.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/app.h"

namespace mirelkin::host {

// The access check the bridge applies before anything runs: the invoked
// name, the calling page's committed address as the engine reports it, the
// calling view's label and its window's label. Gives the refusal text.
using AccessCheck = std::function<std::expected<void, std::string>(
    std::string_view command, std::string_view page_address, std::string_view view, std::string_view window)>;

// The page side of the bridge, put after the engine's channel library in a
// script that runs at document creation in the top frame. It defines
// window.mirelkinBridge.invoke(command, args) -> Promise, which resolves
// with the command's JSON answer and rejects with the error text. Calls wait
// until the host has handed this document its token. Any thread.
std::string_view bridge_wrapper_script();

// The script by which the host hands the current top-frame document its
// token (evaluated in that document only). Any thread.
std::string token_delivery_script(std::string_view token);

// The tokens the host handed to the documents of one view. Each token is
// bound to the committed address of the document it went to and to the
// view's navigation generation at that moment (the host bumps it on every
// committed navigation). A message counts only while its token's generation
// is the current one, and is then judged by the token's own address, never
// by the view's address at the time the message arrives: a document that
// has since been replaced can neither borrow its successor's standing nor
// lend its own to it. Only the newest tokens are kept. Not thread-safe: the
// owner's thread (the main thread).
class DocumentTokens {
 public:
  static constexpr std::size_t k_kept = 64;

  struct Binding {
    std::string address;
    std::uint64_t generation = 0;
  };

  // Makes a fresh random token for the document now committed at `address`.
  std::string issue(std::string address, std::uint64_t generation);
  // What the token was issued for, or nothing for an unknown token.
  std::optional<Binding> binding_of(std::string_view token) const;

 private:
  std::deque<std::pair<std::string, Binding>> issued_;  // newest last
};

// How the bridge treats one message of a view's page: judged by the access
// check with `address`; stale (its token is from before the view's latest
// committed navigation: not judged, the page may repeat it with a current
// token); or unknown (no token the host issued: refused).
struct MessageVerdict {
  enum class Kind { judge, stale, unknown };
  Kind kind = Kind::unknown;
  std::string address;  // for judge
};
MessageVerdict message_verdict(const DocumentTokens& tokens, std::string_view token,
                               std::uint64_t generation);

// What the host's own command sets can read or do for a calling page.
struct PluginEnvironment {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string host_version;
  bool notifications_registered = false;
  // The calling view's window: title, inner size (physical), scale factor,
  // visibility; nothing when there is none.
  struct WindowInfo {
    std::string title;
    PhysicalSize inner_size;
    double scale_factor = 1;
    bool visible = false;
  };
  std::function<std::optional<WindowInfo>()> caller_window;
  std::function<void(std::string title, std::string body)> show_notification;
};

// Answers a "plugin:" invocation that passed the check: the host's own
// harmless commands (application name, version, identifier and host
// version; the calling window's title, inner size, scale factor and
// visibility; the notification facility's permission questions, which are
// always granted, and notify). Any other command of a known facility gives
// "Command <name> not found"; an unknown facility "plugin <facility> not
// found". Nothing here reads files or changes windows or the tray. Main
// thread (it reads the window).
std::expected<nlohmann::json, std::string> answer_plugin_command(std::string_view command,
                                                                 const nlohmann::json& arguments,
                                                                 const PluginEnvironment& env);

}  // namespace mirelkin::host
