/*
 * Builds, from fixed command lists, the permission manifests that the access check resolves: one
 * manifest per command provider, plus a "core" manifest that only groups other manifests'
 * defaults. For every command of a provider, generated_manifest adds two entries, "allow-<stem>"
 * granting it and "deny-<stem>" refusing it, where the stem swaps underscores for hyphens.
 * provider_commands pairs each provider's full command list with the commands its default group
 * allows. build_permission_manifests walks that table once, attaches a default group to every
 * provider but the program's own, and adds the opener's address scope entry.
 */
#include "context/access/permission_manifest.h"

#include <algorithm>
#include <utility>

namespace mirelkin::context::access {
namespace {

using Names = std::vector<std::string_view>;

// Returns a byte-ordered copy, so the order in which a constant lists its names does not matter.
Names sorted(Names names) {
  std::ranges::sort(names);
  return names;
}

// Merges a provider's query commands and changing commands into its full, sorted command list.
Names joined(const Names& a, const Names& b) {
  Names all = a;
  all.insert(all.end(), b.begin(), b.end());
  return sorted(std::move(all));
}

// The program's own commands.
const Names k_app_commands = {"notify", "open_link", "print_page", "rail_action", "set_links", "set_unread"};

// Host application commands that pages of the site may read.
const Names k_app_default = {
    "bundle_type",
    "host_version",  // the host's own version, beside the program's
    "identifier",   "name", "register_listener", "remove_listener", "supports_multiple_windows", "version"};
// Host application commands that change the application; no page gets them.
const Names k_app_other = {"default_icon",      "hide_app",    "list_data_stores", "quit_app",
                           "remove_data_store", "restart_app", "set_app_icon",     "set_app_theme",
                           "set_dock_visible",  "show_app"};

// Event, image, menu, path, resources and tray commands all sit in their providers' default
// groups, so each of these lists serves as both the full list and the default list.
const Names k_event = {"emit", "emit_to", "listen", "unlisten"};
const Names k_image = {"from_bytes", "from_path", "new", "rgba", "size"};
// Names are kept as written; the permission identifiers come from permission_stem, so
// "set_as_app_menu" becomes "allow-set-as-app-menu" and "deny-set-as-app-menu".
const Names k_menu = {"append",
                      "create_default",
                      "get",
                      "insert",
                      "is_checked",
                      "is_enabled",
                      "items",
                      "new",
                      "popup",
                      "prepend",
                      "remove",
                      "remove_at",
                      "set_accelerator",
                      "set_as_app_menu",
                      "set_as_help_menu_for_nsapp",
                      "set_as_window_menu",
                      "set_as_windows_menu_for_nsapp",
                      "set_checked",
                      "set_enabled",
                      "set_icon",
                      "set_text",
                      "text"};
// These become core:path permissions such as "allow-join", which a capability names as
// "core:path:allow-join".
const Names k_path = {"basename",  "dirname", "extname",           "is_absolute",         "join",
                      "normalize", "resolve", "resolve_directory", "resolve_external_bin"};
// With a single command, core:resources's default group has the single member "allow-close".
const Names k_resources = {"close"};
const Names k_tray = {"get_by_id",
                      "new",
                      "remove_by_id",
                      "set_icon",
                      "set_icon_as_template",
                      "set_icon_templated",
                      "set_icon_with_as_template",
                      "set_menu",
                      "set_native_icon",
                      "set_show_menu_on_left_click",
                      "set_show_menu_on_right_click",
                      "set_temp_dir_path",
                      "set_title",
                      "set_tooltip",
                      "set_visible",
                      "show_menu"};

// Only these four queries enter core:webview's default group.
const Names k_webview_default = {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                                 "webview_size"};
// These still get allow and deny entries, so a capability could name one directly, but no default
// group includes them.
const Names k_webview_other = {"clear_browsing_data",
                               "close_webview",
                               "create_webview",
                               "create_webview_window",
                               "hide_webview",
                               "print_webview",
                               "reparent_webview",
                               "set_webview_auto_resize",
                               "set_webview_background_color",
                               "set_webview_focus",
                               "set_webview_position",
                               "set_webview_size",
                               "set_webview_zoom",
                               "show_webview"};

// Window queries: what pages of the site may ask about their window.
const Names k_window_default = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};
// Window operations that change a window; no page gets them.
const Names k_window_other = {"center",
                              "close",
                              "create",
                              "destroy",
                              "flash",
                              "hide",
                              "maximize",
                              "minimize",
                              "print",
                              "request_user_attention",
                              "set_always_on_bottom",
                              "set_always_on_top",
                              "set_background_color",
                              "set_badge_count",
                              "set_closable",
                              "set_content_protected",
                              "set_cursor_grab",
                              "set_cursor_icon",
                              "set_cursor_position",
                              "set_cursor_visible",
                              "set_decorations",
                              "set_effects",
                              "set_enabled",
                              "set_focus",
                              "set_fullscreen",
                              "set_icon",
                              "set_ignore_cursor_events",
                              "set_max_size",
                              "set_maximizable",
                              "set_min_size",
                              "set_minimizable",
                              "set_opacity",
                              "set_overlay_icon",
                              "set_position",
                              "set_progress_bar",
                              "set_resizable",
                              "set_shadow",
                              "set_size",
                              "set_size_constraints",
                              "set_skip_taskbar",
                              "set_theme",
                              "set_title",
                              "set_title_bar_style",
                              "set_visible_on_all_workspaces",
                              "show",
                              "start_dragging",
                              "start_resize_dragging",
                              "toggle_fullscreen",
                              "toggle_maximize",
                              "unmaximize",
                              "unminimize"};

// The whole list is also the default list, so the notification default group allows all seventeen
// commands.
const Names k_notification = {"batch",
                              "cancel",
                              "check_permissions",
                              "create_channel",
                              "delete_channel",
                              "get_active",
                              "get_pending",
                              "is_permission_granted",
                              "list_channels",
                              "notify",
                              "permission_state",
                              "register_action_types",
                              "register_listener",
                              "remove_active",
                              "remove_listener",
                              "request_permission",
                              "show"};

// autostart's default group covers all three commands.
const Names k_autostart = {"disable", "enable", "is_enabled"};
// open_path is the only opener command left out of the opener's default group, which is built from
// k_opener_default.
const Names k_opener = {"open_path", "open_url", "reveal_item_in_dir"};
const Names k_opener_default = {"open_url", "reveal_item_in_dir"};

// The opener's scope for addresses: mail, telephone and web addresses only.
constexpr std::string_view k_default_urls = "allow-default-urls";

// The "core" manifest's default group: the default groups of the host's own
// command sets, in the order the host registers them.
const Names k_core_default_members = {"core:path:default",      "core:event:default", "core:window:default",
                                      "core:webview:default",   "core:app:default",   "core:image:default",
                                      "core:resources:default", "core:menu:default",  "core:tray:default"};

// One entry for one command in one direction: only allowed_commands is filled, and no scope values
// are set.
PermissionEntry allow_entry(std::string_view command) {
  PermissionEntry entry;
  entry.identifier = allow_permission_id(command);
  entry.allowed_commands.emplace_back(command);
  return entry;
}

// Mirrors allow_entry with the deny identifier, filling only denied_commands.
PermissionEntry deny_entry(std::string_view command) {
  PermissionEntry entry;
  entry.identifier = deny_permission_id(command);
  entry.denied_commands.emplace_back(command);
  return entry;
}

// The key is copied into its own string first, so moving entry into the map cannot leave the key
// empty.
void insert_entry(PermissionManifest& manifest, PermissionEntry entry) {
  std::string key = entry.identifier;
  manifest.permissions.emplace(std::move(key), std::move(entry));
}

// Every default group has the identifier "default", which a capability reaches as
// "<manifest>:default", for example "notification:default".
PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{.identifier = "default", .description = {}, .members = std::move(members)};
}

// Each command yields two entries, so a provider of n commands gets 2n permissions; core:event's
// four commands give eight, from allow-emit and deny-emit through allow-unlisten and
// deny-unlisten.
PermissionManifest generated_manifest(const ProviderCommands& provider) {
  PermissionManifest manifest;
  for (const auto command : provider.commands) {
    insert_entry(manifest, allow_entry(command));
    insert_entry(manifest, deny_entry(command));
  }
  return manifest;
}

}  // namespace

// Only underscores change: "open_link" becomes "open-link", and case and every other byte stay the
// same.
std::string permission_stem(std::string_view command) {
  std::string stem(command);
  std::ranges::replace(stem, '_', '-');
  return stem;
}

// For example, "set_unread" gives "allow-set-unread", and deny_permission_id gives
// "deny-set-unread".
std::string allow_permission_id(std::string_view command) { return "allow-" + permission_stem(command); }

std::string deny_permission_id(std::string_view command) { return "deny-" + permission_stem(command); }

// The table is built on the first call, once, under the language's rules for function-local
// statics, and is returned by reference. Each row gives the manifest name, the full command list
// and the default command list. The program's own row has an empty default list;
// build_permission_manifests gives it no default group in any case.
const std::vector<ProviderCommands>& provider_commands() {
  static const std::vector<ProviderCommands> providers = {
      {k_app_manifest, sorted(k_app_commands), {}},
      {"autostart", sorted(k_autostart), sorted(k_autostart)},
      {"core:app", joined(k_app_default, k_app_other), sorted(k_app_default)},
      {"core:event", sorted(k_event), sorted(k_event)},
      {"core:image", sorted(k_image), sorted(k_image)},
      {"core:menu", sorted(k_menu), sorted(k_menu)},
      {"core:path", sorted(k_path), sorted(k_path)},
      {"core:resources", sorted(k_resources), sorted(k_resources)},
      {"core:tray", sorted(k_tray), sorted(k_tray)},
      {"core:webview", joined(k_webview_default, k_webview_other), sorted(k_webview_default)},
      {"core:window", joined(k_window_default, k_window_other), sorted(k_window_default)},
      {"notification", sorted(k_notification), sorted(k_notification)},
      {"opener", sorted(k_opener), sorted(k_opener_default)},
  };
  return providers;
}

// Yields fourteen manifests: the thirteen providers of provider_commands plus "core". Manifests
// are keyed by the provider's name, so "core:path" is a manifest of its own, not a part of "core".
ManifestMap build_permission_manifests() {
  ManifestMap manifests;
  for (const auto& provider : provider_commands()) {
    PermissionManifest manifest = generated_manifest(provider);
    // With no default group, the program's own commands are granted only by naming permissions
    // such as "allow-notify".
    if (provider.manifest != k_app_manifest) {
      std::vector<std::string> members;
      // Default members are allow identifiers in the sorted order of default_commands; deny
      // entries never enter a default group.
      for (const auto command : provider.default_commands) members.push_back(allow_permission_id(command));
      // "opener:default" therefore brings the address scope along. That entry names no command, so
      // resolve_access files its values under the opener manifest's global scope rather than under
      // a command scope.
      if (provider.manifest == "opener") members.emplace_back(k_default_urls);
      manifest.default_group = default_group(std::move(members));
    }
    // This entry is added after the generated pairs and holds only allow values, no commands.
    if (provider.manifest == "opener") {
      PermissionEntry urls;
      urls.identifier = std::string(k_default_urls);
      urls.scope_allow = std::vector<nlohmann::json>{
          {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
      insert_entry(manifest, std::move(urls));
    }
    manifests.emplace(std::string(provider.manifest), std::move(manifest));
  }

  // core holds no permissions of its own. Its default group only names the nine default groups in
  // k_core_default_members, so "core:default" expands to those groups when it is resolved.
  PermissionManifest core;
  core.default_group = default_group({k_core_default_members.begin(), k_core_default_members.end()});
  manifests.emplace("core", std::move(core));
  return manifests;
}

}  // namespace mirelkin::context::access
