/*
 * Implements the one-shot Responder that answers a page's call, and the argument readers that turn
 * an Invocation's JSON arguments into typed values or a full rejection text. A Responder sets its
 * flag and moves its sink out under its mutex on the first resolve or reject, then calls the sink
 * outside the lock, so the first answer wins and later answers or the destructor do nothing. Each
 * reader starts from read_raw_arg, which refuses bytes payloads and absent keys, then checks type
 * and range, and every error text begins with invalid_args_text.
 */
#include "host/invoke.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

namespace mirelkin::host {

Responder::Responder(Sink sink) : sink_(std::move(sink)) {}

Responder::~Responder() {
  // A command that dropped its call without answering would leave the page
  // waiting forever; tell it instead.
  if (!answered_ && sink_) sink_(false, nlohmann::json("the command ended without answering the call"));
}

void Responder::resolve(nlohmann::json value) {
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
    // The flag is set and the sink taken while locked, so a racing resolve or reject, and the
    // destructor, see the call as answered and skip it.
    sink = std::move(sink_);
  }
  // The sink runs outside the lock, so a sink that calls answered() on this Responder does not
  // deadlock on the non-recursive mutex.
  if (sink) sink(true, std::move(value));
}

void Responder::reject(std::string message) {
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
    sink = std::move(sink_);
  }
  // The message travels as a JSON string, and the transport's sink turns a string back into plain
  // text for the page.
  if (sink) sink(false, nlohmann::json(std::move(message)));
}

bool Responder::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

namespace {

// The shortest text that reads back as the same double. A result made of
// digits alone gets ".0", so that it still reads as a floating-point number.
std::string float_text(double value) {
  char buf[64];
  // With no format given, to_chars writes the shortest text that reads back as the same double:
  // 2.5 gives "2.5" and 1e20 gives "1e+20".
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "?";
  std::string text(buf, end);
  // Only a sign and digits means the text looks like an integer: 2.0 prints as "2" and becomes
  // "2.0", while "1e+20" and "inf" keep their letters and get nothing added.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

// An absent key and arguments that are not an object give this same text.
std::string missing_key_text(std::string_view key, std::string_view command) {
  return invalid_args_text(key, command,
                           "command " + std::string(command) + " missing required key " + std::string(key));
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  // Signed and unsigned integers are each read in their stored type, so 18446744073709551615
  // prints in full and does not wrap.
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      // The string is placed between quotes as it stands, and inner quotes are not escaped.
      return "string \"" + value.get_ref<const std::string&>() + "\"";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      // A discarded value, and any type not listed, ends as "unit value".
      break;
  }
  return "unit value";
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return text;
}

std::expected<nlohmann::json, std::string> read_raw_arg(const Invocation& inv, std::string_view key) {
  // Checked first because a bytes call carries an empty object as its arguments, which would
  // otherwise read as a missing key.
  if (inv.raw_bytes) {
    return std::unexpected(invalid_args_text(key, inv.command,
                                             "command " + inv.command + " expected a value for key " +
                                                 std::string(key) +
                                                 " but the IPC call used a bytes payload"));
  }
  // Arguments that are an array, a number or null report every key as missing.
  if (!inv.arguments.is_object()) return std::unexpected(missing_key_text(key, inv.command));
  auto it = inv.arguments.find(key);
  if (it == inv.arguments.end()) return std::unexpected(missing_key_text(key, inv.command));
  return *it;
}

std::expected<std::string, std::string> read_string_arg(const Invocation& inv, std::string_view key) {
  auto raw = read_raw_arg(inv, key);
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (!raw->is_string()) {
    return std::unexpected(invalid_args_text(
        key, inv.command, "invalid type: " + describe_json_value(*raw) + ", expected a string"));
  }
  return raw->get<std::string>();
}

// Parsed non-negative integers are stored as unsigned and negative ones as signed, so both
// branches are needed: 4294967295 passes, 4294967296 and -1 both reach "invalid value", and 2.0 or
// "5" get "invalid type".
std::expected<std::uint32_t, std::string> read_u32_arg(const Invocation& inv, std::string_view key) {
  auto raw = read_raw_arg(inv, key);
  if (!raw) return std::unexpected(std::move(raw.error()));
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  if (raw->is_number_unsigned()) {
    std::uint64_t v = raw->get<std::uint64_t>();
    if (v <= max) return static_cast<std::uint32_t>(v);
  } else if (raw->is_number_integer()) {
    std::int64_t v = raw->get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint32_t>(v);
  } else {
    return std::unexpected(
        invalid_args_text(key, inv.command, "invalid type: " + describe_json_value(*raw) + ", expected u32"));
  }
  return std::unexpected(
      invalid_args_text(key, inv.command, "invalid value: " + describe_json_value(*raw) + ", expected u32"));
}

}  // namespace mirelkin::host
