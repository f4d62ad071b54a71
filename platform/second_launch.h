#pragma once

// The message a second launch of the program hands to the running copy:
// its working folder and its command line. Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelkin::platform {

// Message kinds (the dwData of the Windows message; the first four bytes of
// the Linux message, little-endian).
inline constexpr std::uint32_t k_second_launch_kind = 1543;
// Older form: the payload up to its first NUL, split at "|".
inline constexpr std::uint32_t k_second_launch_kind_legacy = 1542;

// The pause between two looks for the running copy's listener (and two
// tries of the guard); how long a launch looks before it gives up: a copy
// that is ending has no listener but holds the guard to its end, which
// takes at most about 5 s; how long the running copy may take to handle the
// message.
inline constexpr int k_find_listener_pause_ms = 25;
inline constexpr int k_find_listener_limit_ms = 8'000;
inline constexpr int k_reply_timeout_ms = 10'000;

// The greatest payload that a running copy reads.
inline constexpr std::size_t k_max_second_launch_payload = std::size_t{1} << 20;

// Name suffixes of the guard, after the application identifier.
inline constexpr std::string_view k_guard_suffix = "-sim";     // named lock
inline constexpr std::string_view k_class_suffix = "-sic";     // message window class
inline constexpr std::string_view k_listener_suffix = "-siw";  // message window title / socket name

struct SecondLaunch {
  std::string working_folder;
  std::vector<std::string> items;  // the command line, the program's own path first
  friend bool operator==(const SecondLaunch&, const SecondLaunch&) = default;
};

// UTF-8 payload, no terminator: folder, then NUL + item for every item; at
// most `max_bytes` long. The running copy needs nothing of the message to
// bring its window back, so what does not fit is left out rather than the
// message: the items from the first that does not fit on, and a folder that
// does not fit by itself is sent as empty.
std::string encode_second_launch(const SecondLaunch& launch,
                                 std::size_t max_bytes = k_max_second_launch_payload);

// Reads a payload of kind 1543 (split at every NUL) or 1542 (up to the first
// NUL, split at every "|"); nullopt for any other kind.
std::optional<SecondLaunch> decode_second_launch(std::uint32_t kind, std::string_view payload);

// UTF-16 to UTF-8 with U+FFFD for every unpaired surrogate.
std::string utf16_to_utf8_lossy(std::u16string_view text);

}  // namespace mirelkin::platform
