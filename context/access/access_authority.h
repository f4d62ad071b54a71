#pragma once

// The access-control record: the permission manifests, the two capabilities
// resolved into command grants, and the check that the host applies to every
// script-bridge invocation before any command handler runs.
//
// An AccessAuthority is built once, while the application context is built,
// and never changed afterwards. Every member is immutable once built (the
// compiled patterns included), so any number of threads may check
// invocations against one authority at the same time without a lock.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/access/caller.h"
#include "context/access/label_pattern.h"
#include "context/access/permission_manifest.h"
#include "context/access/site_origin_pattern.h"

namespace mirelkin::context::access {

// The host's internal command that hands the data of a response channel to
// the page; it needs no grant.
inline constexpr std::string_view k_channel_data_command = "plugin:__host|fetch_channel_data";

// Labels of the views that the capabilities name.
inline constexpr std::string_view k_site_view_label = "mirel";
inline constexpr std::string_view k_rail_view_label = "rail";

// Where a grant lets a call come from: the host's own local pages, or pages
// whose address matches the site origin pattern.
struct GrantOrigin {
  OriginKind kind = OriginKind::Local;
  std::optional<SiteOriginPattern> site;  // set for Remote only

  static GrantOrigin local() { return GrantOrigin{}; }
  static GrantOrigin remote(SiteOriginPattern pattern) {
    return GrantOrigin{OriginKind::Remote, std::move(pattern)};
  }

  // A Local origin matches only a Local caller; a Remote origin only a Remote
  // caller whose parsed address matches the pattern. Any thread.
  bool matches(const Caller& caller) const;
};

// One resolved permission to invoke one command.
struct CommandGrant {
  GrantOrigin origin;
  std::vector<LabelPattern> webview_labels;
  std::vector<LabelPattern> window_labels;
  std::optional<std::uint64_t> scope;  // key into AccessAuthority::command_scopes
};

// Scope values handed to commands that consult a scope.
struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// Invoked command name (bare for the program's own commands, otherwise
// "plugin:" + provider + "|" + command) to its grants, in byte order.
using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The grants that let an invocation through; they point into the authority
// and live as long as it does. Empty for an invocation that needs no grant.
using MatchedGrants = std::vector<const CommandGrant*>;

// The check's answer: the matched grants, or the refusal text for the page.
using CheckResult = std::expected<MatchedGrants, std::string>;

struct AccessAuthority {
  ManifestMap manifests;
  GrantMap allowed_grants;
  GrantMap denied_grants;
  std::map<std::uint64_t, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;  // by manifest name
  bool own_commands_checked = true;

  // Decides whether `caller`, shown in the web view `webview_label` inside the
  // window `window_label`, may invoke `command` (compared exactly and whole).
  // Denied grants whose origin matches the caller come first and leave the
  // command without a grant; otherwise the allowed grants whose origin
  // matches and whose web view or window label patterns match are kept. The
  // response-channel command passes without a grant, and so do the program's
  // own commands from a local page when own_commands_checked is false; any
  // other invocation without a grant is refused with
  // "Command <name> not allowed by ACL". Any thread, concurrently.
  CheckResult check(std::string_view command, const Caller& caller, std::string_view webview_label,
                    std::string_view window_label) const;

  // Whether a page shown in the web view `webview_label` inside the window
  // `window_label` could ever be granted a call: some allowed grant names
  // the view or the window, or the program's own commands are unchecked
  // for local pages. A view for which this is false needs no bridge at all.
  // Any thread, concurrently.
  bool may_grant_in(std::string_view webview_label, std::string_view window_label) const;

  // Whether `caller`, shown in the web view `webview_label` inside the window
  // `window_label`, could be granted any call at all: whether `check` would
  // let some command through with a grant (or, for a local page while the
  // program's own commands are unchecked, without one). The response-channel
  // command, which needs no grant, does not count: a page that may invoke
  // nothing has no response channel to read. Any thread, concurrently.
  bool may_grant(const Caller& caller, std::string_view webview_label, std::string_view window_label) const;
};

// A capability as the program defines it: which pages, in which views or
// windows, receive which permissions.
struct Capability {
  std::string identifier;
  OriginKind origin = OriginKind::Local;
  std::vector<std::string> remote_urls{};  // pattern texts, Remote only
  std::vector<std::string> webviews{};     // label patterns
  std::vector<std::string> windows{};      // label patterns
  // "allow-notify" (the program's own manifest), "notification:default",
  // "core:path:allow-join" and the like; split at the last ":".
  std::vector<std::string> permissions{};
};

// The program's two capabilities "main" (the site's pages in the site view)
// and "rail" (the local rail page in the rail view). Any thread.
std::vector<Capability> app_capabilities(std::string_view site_host);

// Resolves `capabilities` against `manifests` into an authority that owns the
// manifests: default and further groups are followed, every allowed command
// becomes an allowed grant and every denied command a denied grant, each
// with its capability's origin (one grant per remote pattern; each compiled
// pattern is made once per capability and shared by its grants) and its
// label patterns; scope values go to a command scope (a
// permission with commands) or to its manifest's global scope (one without).
// Gives an error text for an unknown manifest, permission or group, a label
// pattern or remote pattern that does not compile, or a group that refers
// back to itself. Any thread.
std::expected<AccessAuthority, std::string> resolve_access(ManifestMap manifests,
                                                           std::span<const Capability> capabilities);

// The program's authority for `site_host`: the fourteen manifests and the
// capabilities "main" and "rail" resolved. Its data always resolves; should
// it not, the process ends with the failure status (lib/process/fatal.h).
// Any thread (the context thread in practice).
std::shared_ptr<const AccessAuthority> build_access_authority(std::string_view site_host);

// "Command <name> not allowed by ACL": the refusal of an invocation without a
// grant, the name between these two texts. Any thread.
inline constexpr std::string_view k_not_allowed_before = "Command ";
inline constexpr std::string_view k_not_allowed_after = " not allowed by ACL";
std::string not_allowed_message(std::string_view command);
// "Command <name> not found": a dispatcher or facility without that command.
// Any thread.
std::string command_not_found_message(std::string_view command);
// "plugin <name> not found": no registered facility has that name. Any thread.
std::string plugin_not_found_message(std::string_view plugin);

}  // namespace mirelkin::context::access
