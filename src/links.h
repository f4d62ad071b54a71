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
//
// `mutex` guards `links` and `generation` and is held only to copy, compare
// or replace them, never across a host operation. `generation` counts the
// replacements, so a copy taken with it tells whether it is still the newest.
//
// `publish_mutex` orders what set_links shows of the list: the rail's link
// buttons, the closing of stale link views, the layout and the tray menu.
// Those are host operations, and two calls that each stored their list under
// `mutex` could otherwise show them in the opposite order, leaving the rail
// on a list that is no longer stored. A call holds `publish_mutex` for its
// whole showing step and, under it, takes the newest list (a copy under
// `mutex`); so each showing step starts from a list at least as new as the
// one before it, and the last one shows the stored list. open_link_by_id
// holds it too, from reading a link until the link's view is added and on
// screen, so that a call that removes the link meanwhile closes that view.
// It is taken only by those two, which run on worker threads: the main
// thread never waits for it, so the host operations under it (some of which
// wait for the main thread) always finish. Order: `publish_mutex`, then
// `mutex` or `Active`'s lock briefly; nothing takes `publish_mutex` while
// holding either.
struct Links {
  std::mutex mutex;
  std::vector<Link> links;
  std::uint64_t generation = 0;

  std::mutex publish_mutex;

  Links() = default;
  explicit Links(std::vector<Link> initial) : links(std::move(initial)) {}
  // For registration only (the state store moves the value in once).
  Links(Links&& other) noexcept : links(std::move(other.links)), generation(other.generation) {}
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
// views out and rebuilds the tray menu. What it shows is the newest stored
// list: its own, unless a later call stored another one first (see Links).
// Answers the invocation (null, or the argument rejection). Worker thread (a
// detached task); never the host's main thread, which the showing step may
// wait for while it holds the publication lock.
void set_links(host::App& app, host::Invocation& inv);

}  // namespace mirelkin::shell
