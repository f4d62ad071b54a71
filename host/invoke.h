#pragma once

// What a page's command invocation looks like to the program: the command,
// its JSON arguments, the calling view and a responder that answers the
// page exactly once; and the typed argument reader with the bridge's texts.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelkin::host {

// Answers one pending call of a page. The first resolve or reject wins;
// later ones do nothing. Any thread (the transport carries the answer to the
// page's thread).
class Responder {
 public:
  using Sink = std::function<void(bool ok, nlohmann::json value_or_message)>;
  explicit Responder(Sink sink);
  ~Responder();  // a call never answered is rejected, so no page waits forever
  void resolve(nlohmann::json value);
  void reject(std::string message);
  bool answered() const;

 private:
  mutable std::mutex mutex_;
  Sink sink_;
  bool answered_ = false;
};

struct Invocation {
  std::string command;
  nlohmann::json arguments = nlohmann::json::object();
  bool raw_bytes = false;    // the body was a bytes payload, not a JSON object
  std::string caller_label;  // label of the calling web view
  std::string caller_window; // label of the window that holds it
  std::shared_ptr<Responder> responder;
};

// Description of a JSON value for the reader's texts: "null", "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// Reads `key` of the invocation's arguments as a JSON string.
// Errors: the full rejection text ("invalid args `key` for command `cmd`: ...").
std::expected<std::string, std::string> read_string_arg(const Invocation& inv, std::string_view key);
// Reads `key` as a whole number from 0 to 4294967295.
std::expected<std::uint32_t, std::string> read_u32_arg(const Invocation& inv, std::string_view key);
// Reads `key` raw, for commands with their own value reader (the link list);
// only the absence and bytes-payload texts come from here.
std::expected<nlohmann::json, std::string> read_raw_arg(const Invocation& inv, std::string_view key);
// The opening of every argument rejection: "invalid args `key` for command `cmd`: " + detail.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

}  // namespace mirelkin::host
