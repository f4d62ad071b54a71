// build_application and run_event_loop: the context read into the backend's
// configuration, then the Qt backend.

#include <array>

#include "context/access/access_authority.h"
#include "context/access/caller.h"
#include "context/app_context.h"
#include "context/local_request.h"
#include "host/local_pages.h"
#include "host/qt/qt_app.h"

namespace mirelkin::host {

namespace {

qt::HostConfig host_config(const std::shared_ptr<const context::AppContext>& context) {
  qt::HostConfig config;
  config.identifier = context->config.identifier;
  // Falls back to the package name when the configuration names no product.
  config.product_name = context->config.product_name.value_or(context->package.name);
  config.package_name = context->package.name;
  // An absent version becomes the empty string.
  config.version = context->config.version.value_or("");
  if (context->default_window_icon) {
    config.window_icon = *context->default_window_icon;
  }
  // The lambdas hold the context, which outlives every request.
  config.resolve_local = [context](std::string_view path) -> std::optional<qt::LocalFile> {
    // When no embedded file answers the path, the backend gets nullopt.
    auto response = context::resolve_local_request(context->embedded_files, path);
    if (!response) return std::nullopt;
    return qt::LocalFile{.content_type = std::string(response->content_type),
                         .body = std::move(response->body)};
  };
  config.check.judge = [context](std::string_view command, std::string_view page_address,
                                 std::string_view view,
                                 std::string_view window) -> std::expected<void, std::string> {
    // Without an access authority, every command is refused.
    if (!context->access) return std::unexpected(context::access::not_allowed_message(command));
    // The caller is classified from the page address relative to k_local_origin, and the authority
    // then checks the command for that caller, view and window.
    const auto caller = context::access::classify_caller(page_address, k_local_origin);
    auto result = context->access->check(command, caller, view, window);
    // The authority's error text reaches the page unchanged, and success carries no value.
    if (!result) return std::unexpected(result.error());
    return {};
  };
  config.check.may_grant = [context](std::string_view page_address, std::string_view view,
                                     std::string_view window) {
    // False without an authority, and the transport then tells the document in its token delivery
    // that no call of it can be granted.
    return context->access &&
           context->access->may_grant(context::access::classify_caller(page_address, k_local_origin), view,
                                      window);
  };
  config.bridge_wanted = [context](std::string_view view, std::string_view window) {
    // Also false without an authority, and it depends only on the view and window, not on any page
    // address.
    return context->access && context->access->may_grant_in(view, window);
  };
  return config;
}

}  // namespace

Result<std::unique_ptr<App>> build_application(AppBuilder builder,
                                               std::shared_ptr<const context::AppContext> context, int argc,
                                               char** argv) {
  // A null context is refused here because host_config dereferences it.
  if (!context) return std::unexpected(std::string("no application context"));
  auto config = host_config(context);
  return qt::build_qt_application(std::move(builder), std::move(config), std::move(context), argc, argv);
}

void run_event_loop(std::unique_ptr<App> app) { qt::run_qt_event_loop(std::move(app)); }

}  // namespace mirelkin::host
