#include "context/access/access_authority.h"

#include <set>
#include <utility>

#include "lib/process/fatal.h"

namespace mirelkin::context::access {
namespace {

constexpr std::string_view k_core_prefix = "core:";
constexpr std::string_view k_default_group = "default";

// A permission reached from a capability, with the manifest that holds it.
struct ResolvedPermission {
  std::string_view manifest;
  const PermissionEntry* entry;
};

class Resolver {
 public:
  explicit Resolver(const ManifestMap& manifests) : manifests_(manifests) {}

  // Follows `reference` (as written in a capability, or as a group member of
  // `context_manifest`) down to permissions, each reported once.
  std::expected<void, std::string> follow(std::string_view context_manifest, std::string_view reference) {
    std::string_view manifest_name = context_manifest;
    std::string_view identifier = reference;
    if (const auto colon = reference.rfind(':'); colon != std::string_view::npos) {
      manifest_name = reference.substr(0, colon);
      identifier = reference.substr(colon + 1);
    }
    const auto manifest = manifests_.find(std::string(manifest_name));
    if (manifest == manifests_.end()) {
      return std::unexpected("unknown permission manifest \"" + std::string(manifest_name) + "\" in \"" +
                             std::string(reference) + "\"");
    }
    const PermissionGroup* group = nullptr;
    if (identifier == k_default_group && manifest->second.default_group) {
      group = &*manifest->second.default_group;
    } else if (const auto further = manifest->second.further_groups.find(std::string(identifier));
               further != manifest->second.further_groups.end()) {
      group = &further->second;
    }
    const std::string key = manifest->first + ":" + std::string(identifier);
    if (group != nullptr) {
      if (!open_groups_.insert(key).second) {
        return std::unexpected("permission group \"" + key + "\" refers back to itself");
      }
      for (const auto& member : group->members) {
        if (auto followed = follow(manifest->first, member); !followed) return followed;
      }
      open_groups_.erase(key);
      return {};
    }
    const auto entry = manifest->second.permissions.find(std::string(identifier));
    if (entry == manifest->second.permissions.end()) {
      return std::unexpected("unknown permission \"" + std::string(identifier) + "\" in manifest \"" +
                             manifest->first + "\"");
    }
    if (seen_.insert(key).second) resolved_.push_back({manifest->first, &entry->second});
    return {};
  }

  // Starts a new capability: nothing seen yet.
  void reset() {
    seen_.clear();
    resolved_.clear();
  }

  const std::vector<ResolvedPermission>& resolved() const { return resolved_; }

 private:
  const ManifestMap& manifests_;
  std::set<std::string> seen_;
  std::set<std::string> open_groups_;
  std::vector<ResolvedPermission> resolved_;
};

std::string invoked_name(std::string_view manifest, std::string_view command) {
  if (manifest == k_app_manifest) return std::string(command);
  std::string_view provider = manifest;
  if (provider.starts_with(k_core_prefix)) provider.remove_prefix(k_core_prefix.size());
  std::string name = "plugin:";
  name += provider;
  name += '|';
  name += command;
  return name;
}

std::expected<std::vector<LabelPattern>, std::string> compile_labels(const std::vector<std::string>& texts) {
  std::vector<LabelPattern> patterns;
  patterns.reserve(texts.size());
  for (const auto& text : texts) {
    auto pattern = LabelPattern::compile(text);
    if (!pattern) return std::unexpected(pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

// The origins of one capability's grants: one per remote pattern, or Local.
std::expected<std::vector<GrantOrigin>, std::string> make_origins(const Capability& capability) {
  std::vector<GrantOrigin> origins;
  if (capability.origin == OriginKind::Local) {
    origins.push_back(GrantOrigin::local());
    return origins;
  }
  for (const auto& text : capability.remote_urls) {
    auto pattern = compile_origin_pattern(text);
    if (!pattern) return std::unexpected("remote pattern \"" + text + "\": " + pattern.error());
    origins.push_back(GrantOrigin::remote(std::move(*pattern)));
  }
  return origins;
}

}  // namespace

bool GrantOrigin::matches(const Caller& caller) const {
  if (kind != caller.kind) return false;
  if (kind == OriginKind::Local) return true;
  return site && caller.parsed && site->matches(*caller.parsed);
}

namespace {

// Whether some web view label pattern of `grant` matches the view, or some
// window label pattern the window.
bool labels_match(const CommandGrant& grant, std::string_view webview_label, std::string_view window_label) {
  for (const auto& pattern : grant.webview_labels) {
    if (pattern.matches(webview_label)) return true;
  }
  for (const auto& pattern : grant.window_labels) {
    if (pattern.matches(window_label)) return true;
  }
  return false;
}

// Whether a denied grant of `command` has an origin that matches the caller.
bool denied_to(const GrantMap& denied_grants, std::string_view command, const Caller& caller) {
  const auto deny = denied_grants.find(command);
  if (deny == denied_grants.end()) return false;
  for (const auto& grant : deny->second) {
    if (grant.origin.matches(caller)) return true;
  }
  return false;
}

}  // namespace

CheckResult AccessAuthority::check(std::string_view command, const Caller& caller,
                                   std::string_view webview_label, std::string_view window_label) const {
  MatchedGrants matched;
  if (!denied_to(denied_grants, command, caller)) {
    if (const auto allow = allowed_grants.find(command); allow != allowed_grants.end()) {
      for (const auto& grant : allow->second) {
        if (grant.origin.matches(caller) && labels_match(grant, webview_label, window_label))
          matched.push_back(&grant);
      }
    }
  }

  if (!matched.empty()) return matched;
  if (caller.kind == OriginKind::Local && !own_commands_checked && !command.starts_with("plugin:"))
    return matched;
  if (command == k_channel_data_command) return matched;
  return std::unexpected(not_allowed_message(command));
}

bool AccessAuthority::may_grant(const Caller& caller, std::string_view webview_label,
                                std::string_view window_label) const {
  if (caller.kind == OriginKind::Local && !own_commands_checked) return true;
  for (const auto& [command, grants] : allowed_grants) {
    if (denied_to(denied_grants, command, caller)) continue;
    for (const auto& grant : grants) {
      if (grant.origin.matches(caller) && labels_match(grant, webview_label, window_label)) return true;
    }
  }
  return false;
}

bool AccessAuthority::may_grant_in(std::string_view webview_label, std::string_view window_label) const {
  if (!own_commands_checked) return true;
  for (const auto& [command, grants] : allowed_grants) {
    for (const auto& grant : grants) {
      if (labels_match(grant, webview_label, window_label)) return true;
    }
  }
  return false;
}

std::vector<Capability> app_capabilities(std::string_view site_host) {
  return {
      Capability{.identifier = "main",
                 .origin = OriginKind::Remote,
                 .remote_urls = {site_origin_pattern_text(site_host)},
                 .webviews = {std::string(k_site_view_label)},
                 .windows = {},
                 .permissions = {"core:default", "notification:default", "allow-notify", "allow-print-page",
                                 "allow-set-links", "allow-set-unread"}},
      Capability{.identifier = "rail",
                 .origin = OriginKind::Local,
                 .remote_urls = {},
                 .webviews = {std::string(k_rail_view_label)},
                 .windows = {},
                 .permissions = {"allow-open-link", "allow-rail-action"}},
  };
}

std::expected<AccessAuthority, std::string> resolve_access(ManifestMap manifests,
                                                           std::span<const Capability> capabilities) {
  AccessAuthority authority;
  authority.manifests = std::move(manifests);
  Resolver resolver(authority.manifests);
  std::uint64_t next_scope = 0;

  for (const auto& capability : capabilities) {
    resolver.reset();
    for (const auto& reference : capability.permissions) {
      if (auto followed = resolver.follow(k_app_manifest, reference); !followed) {
        return std::unexpected("capability \"" + capability.identifier + "\": " + followed.error());
      }
    }
    auto webviews = compile_labels(capability.webviews);
    if (!webviews)
      return std::unexpected("capability \"" + capability.identifier + "\": " + webviews.error());
    auto windows = compile_labels(capability.windows);
    if (!windows) return std::unexpected("capability \"" + capability.identifier + "\": " + windows.error());
    // Compiled once per capability: every grant holds its own
    // SiteOriginPattern, and they share the immutable compiled pattern.
    const auto origins = make_origins(capability);
    if (!origins) return std::unexpected("capability \"" + capability.identifier + "\": " + origins.error());

    for (const auto& [manifest, entry] : resolver.resolved()) {
      const bool scoped = entry->scope_allow || entry->scope_deny;
      ScopeValues values;
      if (scoped) {
        if (entry->scope_allow) values.allow = *entry->scope_allow;
        if (entry->scope_deny) values.deny = *entry->scope_deny;
      }
      std::optional<std::uint64_t> scope;
      if (scoped && (!entry->allowed_commands.empty() || !entry->denied_commands.empty())) {
        scope = next_scope++;
        authority.command_scopes.emplace(*scope, std::move(values));
      } else if (scoped) {
        auto& global = authority.global_scopes[std::string(manifest)];
        global.allow.insert(global.allow.end(), values.allow.begin(), values.allow.end());
        global.deny.insert(global.deny.end(), values.deny.begin(), values.deny.end());
      }

      const auto add_grants = [&](GrantMap& map, const std::vector<std::string>& commands) {
        for (const auto& command : commands) {
          auto& grants = map[invoked_name(manifest, command)];
          for (const auto& origin : *origins) {
            grants.push_back(CommandGrant{
                .origin = origin, .webview_labels = *webviews, .window_labels = *windows, .scope = scope});
          }
        }
      };
      add_grants(authority.allowed_grants, entry->allowed_commands);
      add_grants(authority.denied_grants, entry->denied_commands);
    }
  }
  authority.own_commands_checked = true;
  return authority;
}

std::shared_ptr<const AccessAuthority> build_access_authority(std::string_view site_host) {
  const auto capabilities = app_capabilities(site_host);
  auto authority = resolve_access(build_permission_manifests(), capabilities);
  if (!authority) process::fail_process("access control: " + authority.error());
  return std::make_shared<const AccessAuthority>(std::move(*authority));
}

std::string not_allowed_message(std::string_view command) {
  std::string text(k_not_allowed_before);
  text += command;
  text += k_not_allowed_after;
  return text;
}

std::string command_not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string plugin_not_found_message(std::string_view plugin) {
  return "plugin " + std::string(plugin) + " not found";
}

}  // namespace mirelkin::context::access
