/*
 * Checks what the X11 display offers on Linux. reach_display() reads QT_QPA_PLATFORM,
 * WAYLAND_DISPLAY and XDG_SESSION_TYPE to decide whether X11 is the one in play, then opens
 * DISPLAY and hands the connection to a DisplayHold, whose destructor disconnects it.
 * display_gl_path() opens its own short-lived connection, sends three extension queries before
 * reading any reply, and closes the connection before answering.
 */
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "platform/display.h"

namespace mirelkin::platform {

DisplayHold::~DisplayHold() {
  if (connection_) xcb_disconnect(static_cast<xcb_connection_t*>(connection_));
}

std::expected<DisplayHold, std::string> reach_display() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const std::string_view chosen = platform ? platform : "";
  // A platform such as "wayland" or "offscreen" gives an empty hold, while "xcb" and "xcb:..." go
  // on to the X11 checks.
  if (!chosen.empty() && chosen != "xcb" && !chosen.starts_with("xcb:")) return DisplayHold();
  if (chosen.empty()) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if ((wayland && *wayland) || (session && std::string_view(session) == "wayland")) return DisplayHold();
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    return std::unexpected(std::string("no display: DISPLAY is not set and there is no Wayland display"));
  }
  // xcb_connect reports failure through xcb_connection_has_error rather than a null pointer, and
  // even a failed connection must be passed to xcb_disconnect to be freed.
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return std::unexpected("cannot open the display \"" + std::string(display) + "\" (DISPLAY)");
  }
  return DisplayHold(connection);
}

GlPath display_gl_path(const std::string& display_name) {
  xcb_connection_t* connection = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return GlPath::unknown;
  }
  constexpr std::array<std::string_view, 3> k_direct = {"DRI3", "DRI2", "NV-GLX"};
  // All questions first, then the answers: one round trip.
  std::array<xcb_query_extension_cookie_t, k_direct.size()> cookies{};
  for (std::size_t i = 0; i < k_direct.size(); ++i) {
    cookies[i] =
        xcb_query_extension(connection, static_cast<std::uint16_t>(k_direct[i].size()), k_direct[i].data());
  }
  bool direct = false;
  bool answered = true;
  for (auto cookie : cookies) {
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr);
    // A missing reply only marks the answer incomplete; any other extension reported present still
    // makes the path hardware.
    if (reply == nullptr) {
      answered = false;
      continue;
    }
    direct = direct || reply->present != 0;
    std::free(reply);
  }
  xcb_disconnect(connection);
  if (direct) return GlPath::hardware;
  // For example, with DRI3 and DRI2 absent and NV-GLX giving no reply, nothing is known to be
  // present and not all answered, so the result is unknown rather than software.
  return answered ? GlPath::software : GlPath::unknown;
}

}  // namespace mirelkin::platform
