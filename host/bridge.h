#pragma once

// The script bridge's plain logic: the page-side wrapper script, the
// per-document tokens that tie a message to the document that sent it, and
// the host's own default command sets. The Qt backend carries messages; the
// decisions are made here. Pure C++, no engine.

#include <cstddef>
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

// The access check the bridge applies before anything runs.
struct AccessCheck {
  // Takes the invoked name, the calling page's committed address as the
  // engine reports it, the calling view's label and its window's label;
  // gives nothing when the call may run, or the refusal text. Unset: every
  // call is refused.
  std::function<std::expected<void, std::string>(std::string_view command, std::string_view page_address,
                                                 std::string_view view, std::string_view window)>
      judge;
  // Takes a page's committed address, its view's label and its window's
  // label; gives whether `judge` could let any call of that page run. A
  // page for which it is false is told so with its token, and its relay
  // refuses every call itself with judge's text, so that none of it reaches
  // the host. Unset: every page might be granted a call.
  std::function<bool(std::string_view page_address, std::string_view view, std::string_view window)>
      may_grant;
};

// The largest call a page may send, in UTF-16 units of its message (its
// command, its arguments' JSON text and a few bytes of framing). The largest
// legitimate call, a full link list, is a few kilobytes.
inline constexpr std::size_t k_max_call_length = 4u << 20;
// How deeply a call's arguments may nest; the program's pages need 4.
inline constexpr int k_max_argument_depth = 128;
// The refusals of calls beyond those bounds.
inline constexpr std::string_view k_call_too_large = "the call is too large";
inline constexpr std::string_view k_call_too_deep = "the call's arguments nest too deeply";

// The bridge's two page scripts, both for document creation in the top frame
// only. The relay goes after the engine's channel library in a world of its
// own, the only one given the channel, so that no page script can reach the
// channel and every message is bounded before the host reads it. The page
// script goes in the page's world and defines
// window.mirelkinBridge.invoke(command, args) -> Promise, which resolves with
// the command's JSON answer and rejects with the error text; calls go to the
// relay and wait there until the host has handed the document its token.
// Any thread.
std::string bridge_relay_script();
std::string bridge_page_script();

// The script by which the host hands the current top-frame document's relay
// its token (evaluated in the relay's world of that document), and whether
// any call of the document could be granted: when not, the relay answers
// every call itself with "Command <name> not allowed by ACL" and sends the
// host nothing. Any thread.
std::string token_delivery_script(std::string_view token, bool may_grant);

// The JSON text of a call's arguments made ready for the JSON reader, or the
// rejection text: a text longer than a call of k_max_call_length UTF-16
// units can be in UTF-8 (three bytes a unit), or one whose arrays
// and objects nest deeper than k_max_argument_depth, is refused before it is
// parsed (nothing of it is built or copied); an escaped UTF-16 surrogate
// without its partner (what a script writes for a text cut in the middle of
// a character) becomes U+FFFD, as it would in any other text. Any thread.
std::expected<std::string, std::string> prepare_arguments(std::string_view json_text);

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
