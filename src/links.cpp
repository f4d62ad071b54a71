/*
 * Turns the page's JSON link list into Link records, trims it to the stored form and publishes it.
 * read_links sends each entry to an object reader or a positional-array reader. Both fill fields
 * through read_field and stop at the first fault. set_links stores the filtered list under
 * Links::mutex and bumps generation. Then, under publish_mutex, it takes the newest list again
 * before redrawing the rail. Only when its own store changed the list does it close link views the
 * list no longer keeps, lay the views out and rebuild the tray menu.
 */
#include "src/links.h"

#include <array>
#include <limits>
#include <optional>

#include "lib/text/json_string.h"
#include "src/report.h"
#include "src/tray.h"
#include "src/views.h"

namespace mirelkin::shell {

namespace {

using Json = nlohmann::json;
using ReadError = std::string;

std::string invalid_type(const Json& met, std::string_view expected) {
  return "invalid type: " + host::describe_json_value(met) + ", expected " + std::string(expected);
}

// Signed integers pass as they are. nlohmann stores non-negative literals as unsigned, so most ids
// take the second branch, which accepts them up to INT64_MAX: 9223372036854775808 gives "invalid
// value" rather than wrapping. Floats, strings and the rest are type errors.
std::optional<ReadError> read_id(const Json& v, std::int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return std::nullopt;
  }
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(u);
      return std::nullopt;
    }
    return "invalid value: " + host::describe_json_value(v) + ", expected i64";
  }
  return invalid_type(v, "i64");
}

std::optional<ReadError> read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<ReadError> read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

// Field i of a Link in declared order, read from `v`.
std::optional<ReadError> read_field(std::size_t i, const Json& v, Link& link) {
  // Index 6 and above read `shared`; both callers keep i within 0..6, matching k_field_names and
  // array position.
  switch (i) {
    case 0:
      return read_id(v, link.id);
    case 1:
      return read_text(v, link.name);
    case 2:
      return read_text(v, link.url);
    case 3:
      return read_text(v, link.color);
    case 4:
      return read_text(v, link.letter);
    case 5:
      return read_text(v, link.open_in);
    default:
      return read_bool(v, link.shared);
  }
}

// Same order as read_field's indices and as the positions of an array entry.
constexpr std::array<std::string_view, 7> k_field_names = {"id",     "name",    "url",   "color",
                                                           "letter", "open_in", "shared"};

std::expected<Link, ReadError> read_object_entry(const Json& entry) {
  Link link;
  std::array<bool, 7> seen{};
  // The object's keys come in ascending byte order, which is the order in
  // which faults are reported; a repeated key has already kept its last value.
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    for (std::size_t i = 0; i < k_field_names.size(); ++i) {
      if (it.key() != k_field_names[i]) continue;
      // A faulty known field rejects the entry; keys matching no name are skipped.
      if (auto err = read_field(i, it.value(), link)) return std::unexpected(std::move(*err));
      seen[i] = true;
    }
  }
  // Only the first six are required: a missing `shared` keeps its default false.
  for (std::size_t i = 0; i < 6; ++i) {
    if (!seen[i]) return std::unexpected("missing field `" + std::string(k_field_names[i]) + "`");
  }
  return link;
}

// Fields are read before the length is checked, so a bad field is reported ahead of a bad length.
// For example, [1,"a"] reads two fields and then fails with length 2, and 8 elements fail after
// all seven are read. With 6 elements, `shared` stays false.
std::expected<Link, ReadError> read_array_entry(const Json& entry) {
  Link link;
  std::size_t n = entry.size();
  for (std::size_t i = 0; i < n && i < 7; ++i) {
    if (auto err = read_field(i, entry[i], link)) return std::unexpected(std::move(*err));
  }
  if (n < 6)
    return std::unexpected("invalid length " + std::to_string(n) + ", expected struct Link with 7 elements");
  if (n > 7)
    return std::unexpected("invalid length " + std::to_string(n) + ", expected fewer elements in array");
  return link;
}

}  // namespace

std::expected<std::vector<Link>, std::string> read_links(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<Link> links;
  links.reserve(value.size());
  for (const Json& entry : value) {
    std::expected<Link, ReadError> link;
    if (entry.is_object()) {
      link = read_object_entry(entry);
    } else if (entry.is_array()) {
      link = read_array_entry(entry);
    } else {
      return std::unexpected(invalid_type(entry, "struct Link"));
    }
    // One unreadable entry rejects the whole list; no partial list is returned.
    if (!link) return std::unexpected(std::move(link.error()));
    links.push_back(std::move(*link));
  }
  return links;
}

std::vector<Link> filter_links(std::vector<Link> links) {
  std::vector<Link> kept;
  for (Link& link : links) {
    if (kept.size() == k_max_links) break;
    if (link.url.starts_with("https://") || link.url.starts_with("http://")) kept.push_back(std::move(link));
  }
  return kept;
}

std::string link_id_text(std::int64_t id) { return std::to_string(id); }

std::string links_json(const std::vector<Link>& links) {
  std::string out = "[";
  for (std::size_t i = 0; i < links.size(); ++i) {
    const Link& l = links[i];
    if (i > 0) out += ',';
    out += "{\"id\":" + link_id_text(l.id);
    out += ",\"name\":" + text::json_string(l.name);
    out += ",\"url\":" + text::json_string(l.url);
    out += ",\"color\":" + text::json_string(l.color);
    out += ",\"letter\":" + text::json_string(l.letter);
    out += ",\"open_in\":" + text::json_string(l.open_in);
    out += l.shared ? ",\"shared\":true}" : ",\"shared\":false}";
  }
  out += ']';
  return out;
}

namespace {

// With no Active state nothing counts as active; the lock is held only for the comparison.
bool label_is_active(host::App& app, const std::string& label) {
  Active* active = app.app_state<Active>();
  if (active == nullptr) return false;
  std::lock_guard lock(active->mutex);
  return active->label == label;
}

// A link view survives only while a retained link with open_in "app" has its label. A link
// switched to "browser" therefore loses its view too. An active view to be closed first hands
// activation to the site view.
void close_stale_link_views(host::App& app, const std::vector<Link>& retained) {
  if (!app.has_window(k_main_window)) return;
  for (const std::string& label : app.list_window_webviews(k_main_window)) {
    if (!label.starts_with(k_link_view_prefix)) continue;
    bool keep = false;
    for (const Link& link : retained) {
      if (link.open_in == "app" && label == std::string(k_link_view_prefix) + link_id_text(link.id)) {
        keep = true;
        break;
      }
    }
    if (keep) continue;
    if (label_is_active(app, label)) activate_view(app, k_site_view);
    report_failure("close_webview", app.close_webview(label));
  }
}

}  // namespace

void set_links(host::App& app, host::Invocation& inv) {
  auto raw = host::read_raw_arg(inv, "links");
  if (!raw) {
    inv.responder->reject(std::move(raw.error()));
    return;
  }
  auto read = read_links(*raw);
  if (!read) {
    inv.responder->reject(host::invalid_args_text("links", inv.command, read.error()));
    return;
  }
  std::vector<Link> retained = filter_links(std::move(*read));

  Links* links = app.app_state<Links>();
  // Without Links state nothing is stored; the read list counts as changed and is shown as it is.
  bool changed = true;
  std::uint64_t generation = 0;
  if (links != nullptr) {
    std::lock_guard lock(links->mutex);
    // Defaulted Link equality: a change to any field, or to the order, counts as a change.
    changed = links->links != retained;
    links->links = retained;
    generation = ++links->generation;
  }

  // The showing step, in the order of the calls that reach it (see Links).
  // A call overtaken by a later one shows the later list, which its own
  // change work then treats as its retained list: the later call's list is
  // the one that stays stored, so closing the views it keeps would be wrong.
  std::unique_lock<std::mutex> publishing;
  if (links != nullptr) {
    publishing = std::unique_lock(links->publish_mutex);
    std::lock_guard lock(links->mutex);
    if (links->generation != generation) retained = links->links;
  }
  eval_in_rail(app, "window.renderLinks && window.renderLinks(" + links_json(retained) + ")");
  if (changed) {
    close_stale_link_views(app, retained);
    layout_views(app);
    report_failure("build_tray_menu", build_tray_menu(app));
  }
  if (publishing) publishing.unlock();
  inv.responder->resolve(nullptr);
}

}  // namespace mirelkin::shell
