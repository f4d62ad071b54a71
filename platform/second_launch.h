#pragma once

// The message a second launch of the program hands to the running copy:
// its working folder and its command line. Pure functions, any thread.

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

// Tries and pause while looking for the running copy's listener, and how
// long the running copy may take to handle the message.
inline constexpr int k_find_listener_tries = 40;
inline constexpr int k_find_listener_pause_ms = 25;
inline constexpr int k_reply_timeout_ms = 10'000;

// Name suffixes of the guard, after the application identifier.
inline constexpr std::string_view k_guard_suffix = "-sim";     // named lock
inline constexpr std::string_view k_class_suffix = "-sic";     // message window class
inline constexpr std::string_view k_listener_suffix = "-siw";  // message window title / socket name

struct SecondLaunch {
  std::string working_folder;
  std::vector<std::string> items;  // the command line, the program's own path first
  friend bool operator==(const SecondLaunch&, const SecondLaunch&) = default;
};

// UTF-8 payload, no terminator: folder, then NUL + item for every item.
std::string encode_second_launch(const SecondLaunch& launch);

// Reads a payload of kind 1543 (split at every NUL) or 1542 (up to the first
// NUL, split at every "|"); nullopt for any other kind.
std::optional<SecondLaunch> decode_second_launch(std::uint32_t kind, std::string_view payload);

// UTF-16 to UTF-8 with U+FFFD for every unpaired surrogate.
std::string utf16_to_utf8_lossy(std::u16string_view text);

}  // namespace mirelkin::platform
