#pragma once

// Permission manifests: for each provider of script-bridge commands (the
// program itself, the host's own command sets, the registered facilities),
// the permissions that exist for its commands and the provider's default
// group. Built once while the application context is built; read-only
// afterwards.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelkin::context::access {

// Name of the program's own manifest (its six commands).
inline constexpr std::string_view k_app_manifest = "__app-acl__";

// One permission of a provider.
struct PermissionEntry {
  std::string identifier;                       // unique within its manifest
  std::vector<std::string> allowed_commands{};  // bare command names
  std::vector<std::string> denied_commands{};
  std::optional<std::string> description{};
  std::optional<std::vector<nlohmann::json>> scope_allow{};
  std::optional<std::vector<nlohmann::json>> scope_deny{};
  std::optional<std::vector<std::string>> platforms{};
  std::optional<std::uint32_t> version{};

  friend bool operator==(const PermissionEntry&, const PermissionEntry&) = default;
};

// A named set of permission references: "allow-notify" names a permission of
// the same manifest, "core:path:default" an entry of another manifest.
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;

  friend bool operator==(const PermissionGroup&, const PermissionGroup&) = default;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::optional<nlohmann::json> scope_schema;
  std::map<std::string, PermissionEntry> permissions;  // by identifier, byte order
  std::map<std::string, PermissionGroup> further_groups;
};

// Manifest name to manifest, in byte order.
using ManifestMap = std::map<std::string, PermissionManifest>;

// The commands of one provider and which of them its default group allows.
struct ProviderCommands {
  std::string_view manifest;
  std::vector<std::string_view> commands;          // every command, sorted
  std::vector<std::string_view> default_commands;  // the default group's, sorted
};

// The command sets of every provider that has commands (all manifests but
// "core", which only groups the others). Any thread.
const std::vector<ProviderCommands>& provider_commands();

// "set_unread" -> "set-unread": the command part of a permission identifier.
// Any thread.
std::string permission_stem(std::string_view command);
// "allow-set-unread" and "deny-set-unread". Any thread.
std::string allow_permission_id(std::string_view command);
std::string deny_permission_id(std::string_view command);

// Builds the fourteen manifests. Cannot fail on its data; only exhausted
// memory stops it. Any thread (the context thread in practice).
ManifestMap build_permission_manifests();

}  // namespace mirelkin::context::access
