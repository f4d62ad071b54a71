#include "src/link_views.h"

#include <limits>
#include <mutex>
#include <vector>

#include "lib/text/json_string.h"
#include "src/downloads.h"
#include "src/links.h"
#include "src/report.h"
#include "src/views.h"

namespace mirelkin::shell {

std::optional<std::int64_t> parse_link_id(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate towards the negative end, which holds one value more.
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    int digit = ch - '0';
    if (value < (min + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == min) return std::nullopt;
  return -value;
}

namespace {

std::optional<Link> find_link(host::App& app, std::int64_t id) {
  Links* links = app.app_state<Links>();
  if (links == nullptr) return std::nullopt;
  std::lock_guard lock(links->mutex);
  for (const Link& link : links->links) {
    if (link.id == id) return link;
  }
  return std::nullopt;
}

}  // namespace

void open_link_by_id(host::App& app, std::string_view id) {
  if (id.empty()) return;
  if (id == k_site_view) {
    activate_view(app, k_site_view);
    show_main_window(app);
    return;
  }
  std::optional<std::int64_t> number = parse_link_id(id);
  if (!number) return;
  // In set_links' order (see Links): from reading the link until its view
  // is added and on screen, no call shows another list. A call that stored
  // a list without the link meanwhile shows it afterwards and finds the
  // view to close; one that stored it before is read here.
  std::unique_lock<std::mutex> publishing;
  if (Links* links = app.app_state<Links>(); links != nullptr)
    publishing = std::unique_lock(links->publish_mutex);
  std::optional<Link> link = find_link(app, *number);
  if (!link) return;
  auto address = url::parse(link->url);
  if (!address) return;
  if (address->scheme() != "http" && address->scheme() != "https") return;
  if (link->open_in == "browser") {
    if (publishing) publishing.unlock();
    // The serialized form, never the text as stored: the parser has
    // percent-encoded anything (quotes, spaces, control characters) that
    // could change how the system's handler reads its argument.
    report_failure("open_with_default_app", app.open_with_default_app(address->href()));
    return;
  }
  std::string id_text = link_id_text(*number);
  std::string label = std::string(k_link_view_prefix) + id_text;
  if (app.has_webview(label)) {
    activate_view(app, label);
    show_main_window(app);
    return;
  }
  if (!app.has_window(k_main_window)) return;
  host::WebviewSpec spec;
  spec.label = label;
  spec.address = *address;
  spec.host_file_drop = false;
  spec.on_navigation = link_navigation_policy;
  spec.on_new_window = link_new_window_policy;
  spec.user_action_for_system_schemes = host::UserActionNeeded::in_every_frame;
  spec.on_title_changed = [id_text](host::App& a, std::string_view, std::string title) {
    on_link_title_changed(a, id_text, title);
  };
  spec.on_download = on_download;
  if (!app.add_child_webview(k_main_window, std::move(spec), {64.0, 0.0}, {800.0, 600.0})) return;
  layout_views(app);
  activate_view(app, label);
  show_main_window(app);
}

void open_link(host::App& app, host::Invocation& inv) {
  auto id = host::read_string_arg(inv, "id");
  if (!id) {
    inv.responder->reject(std::move(id.error()));
    return;
  }
  open_link_by_id(app, *id);
  inv.responder->resolve(nullptr);
}

namespace {

// Length of the Unicode White_Space character that starts `s`, or 0.
std::size_t white_space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  unsigned char c1 = b(1), c2 = b(2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the White_Space character that ends `s`, or 0.
std::size_t white_space_suffix(std::string_view s) {
  for (std::size_t n = 3; n >= 1; --n) {
    if (s.size() >= n && white_space_prefix(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trim_white_space(std::string_view s) {
  while (std::size_t n = white_space_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_suffix(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

std::uint32_t badge_count_from_title(std::string_view title) {
  while (std::size_t n = white_space_prefix(title)) title.remove_prefix(n);
  if (title.empty() || title.front() != '(') return 0;
  title.remove_prefix(1);
  std::string_view inner = title.substr(0, title.find(')'));
  inner = trim_white_space(inner);
  while (!inner.empty() && inner.back() == '+') inner.remove_suffix(1);
  if (!inner.empty() && inner.front() == '+') inner.remove_prefix(1);
  if (inner.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : inner) {
    if (ch < '0' || ch > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

void on_link_title_changed(host::App& app, std::string_view id_text, std::string_view title) {
  std::uint32_t n = badge_count_from_title(title);
  eval_in_rail(app, "window.setBadge && window.setBadge(" + text::json_string(id_text) + ", " +
                        std::to_string(n) + ")");
}

void link_new_window_policy(host::App& app, const url::Url& address) {
  if (goes_to_default_handler(address.scheme()))
    report_failure("open_with_default_app", app.open_with_default_app(address.href()));
}

bool link_navigation_policy(host::App& app, const url::Url& address) {
  const std::string& scheme = address.scheme();
  // A mail or telephone address is not a page: the system's handler takes
  // it and the view stays where it is.
  if (scheme == "mailto" || scheme == "tel") {
    report_failure("open_with_default_app", app.open_with_default_app(address.href()));
    return false;
  }
  return true;
}

}  // namespace mirelkin::shell
