#include "src/site_view.h"

#include "context/build_config.h"
#include "src/downloads.h"
#include "src/report.h"
#include "src/site_script.h"
#include "src/views.h"

namespace mirelkin::shell {

std::string site_start_address(std::string_view version) {
  std::string text = "https://";
  text.append(k_site_host).append("/app?app=").append(k_os_name).append("&appv=").append(version);
  return text;
}

std::string site_address(std::string_view path) {
  std::string text = "https://";
  text.append(k_site_host).append(path);
  return text;
}

host::Status add_site_view(host::App& app, const url::Url& start, host::LogicalSize size) {
  host::WebviewSpec spec;
  spec.label = std::string(k_site_view);
  spec.address = start;
  spec.init_script = site_script(k_site_host);
  spec.on_navigation = site_navigation_policy;
  // The site's own script may send its top frame to a mail or telephone
  // address, which the policy hands to the system; another site's frame in
  // its page may do so only on the user's action there.
  spec.user_action_for_system_schemes = host::UserActionNeeded::in_sub_frames;
  spec.host_file_drop = false;
  spec.on_download = on_download;
  return app.add_child_webview(k_main_window, std::move(spec), {0.0, 0.0}, size);
}

namespace {

// Whether a blob: address was made by a page of the site host: its origin is
// http or https on that host (any port, as for the site's own addresses).
bool made_by_site(const url::Url& blob) {
  auto inner = url::parse(blob.pathname());
  return inner && (inner->scheme() == "http" || inner->scheme() == "https") &&
         inner->hostname() == k_site_host;
}

}  // namespace

bool site_navigation_policy(host::App& app, const url::Url& address) {
  if (address.has_host() && address.hostname() == k_site_host) return true;
  const std::string& scheme = address.scheme();
  // The view shows only the site: a document that another site's frame
  // made, an empty page or one of the program's own pages in its place would
  // stand where the user expects the service, with no address bar to tell
  // and no way back. So about: and the local pages fall through to "refuse".
  if (scheme == "blob") return made_by_site(address);
  if (scheme == "data") return true;
  if (goes_to_default_handler(scheme))
    report_failure("open_with_default_app", app.open_with_default_app(address.href()));
  return false;
}

void open_site_path(host::App& app, std::string_view path) {
  if (app.has_webview(k_site_view)) {
    if (auto address = url::parse(site_address(path)))
      report_failure("navigate_webview", app.navigate_webview(k_site_view, *address));
  }
  activate_view(app, k_site_view);
  show_main_window(app);
}

}  // namespace mirelkin::shell
