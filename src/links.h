#pragma once

// The user's links: the record, the managed list, reading the page's list,
// its JSON form for the rail and the command that replaces it.

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/app.h"

namespace mirelkin::shell {

struct Link {
  std::int64_t id = 0;
  std::string name;
  std::string url;
  std::string color;
  std::string letter;
  std::string open_in;
  bool shared = false;
  friend bool operator==(const Link&, const Link&) = default;
};

// Managed state: the stored list, at most k_max_links entries, every `url`
// beginning with "https://" or "http://".
struct Links {
  std::mutex mutex;
  std::vector<Link> links;

  Links() = default;
  explicit Links(std::vector<Link> initial) : links(std::move(initial)) {}
  // For registration only (the state store moves the value in once).
  Links(Links&& other) noexcept : links(std::move(other.links)) {}
};

inline constexpr std::size_t k_max_links = 60;

// Reads the page's link list (a JSON array of objects or of 6- or 7-element
// arrays). Gives the links, or the reader's message for the first entry that
// cannot be read ("invalid type: ..., expected struct Link", "missing field
// `url`", ...). Any thread.
std::expected<std::vector<Link>, std::string> read_links(const nlohmann::json& value);

// The entries whose `url` begins with "https://" or "http://", in order,
// stopping at k_max_links. Any thread.
std::vector<Link> filter_links(std::vector<Link> links);

// The compact JSON text of a list, members in field order. Any thread.
std::string links_json(const std::vector<Link>& links);

// The decimal text of a link id ("-" for a negative one). Any thread.
std::string link_id_text(std::int64_t id);

// The command `set_links`: reads "links", stores the filtered list, redraws
// the rail and, when the list changed, closes stale link views, lays the
// views out and rebuilds the tray menu. Answers the invocation (null, or the
// argument rejection). Worker thread (a detached task); any thread works.
void set_links(host::App& app, host::Invocation& inv);

}  // namespace mirelkin::shell
