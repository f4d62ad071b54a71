#pragma once

// What the session's display can do, as far as the program's drawing cares.

#include <expected>
#include <string>
#include <utility>

namespace mirelkin::platform {

enum class GlPath {
  hardware,  // a direct rendering path to a GPU
  software,  // only a software rasteriser would draw GL
  unknown,   // not an X11 display, or it could not be asked
};

// A connection to the session's display, held open while the program makes
// its own: an X server whose last client leaves resets itself, and a
// connection made during that reset fails. Empty where nothing was opened.
class DisplayHold {
 public:
  DisplayHold() = default;
  explicit DisplayHold(void* connection) : connection_(connection) {}
  DisplayHold(DisplayHold&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  DisplayHold& operator=(DisplayHold&&) = delete;
  DisplayHold(const DisplayHold&) = delete;
  ~DisplayHold();

 private:
  void* connection_ = nullptr;
};

// Reaches the display that the window system would take and holds it; an
// error naming the display when no window could be shown there. Nothing is
// judged (an empty hold) when the choice is one this does not know: a
// window system other than X11 asked for in QT_QPA_PLATFORM, or a Wayland
// session. Any thread.
std::expected<DisplayHold, std::string> reach_display();

// Whether GL on the display that `display_name` names (an X11 display such
// as ":0"; empty for the environment's DISPLAY) would reach a GPU. On X11 a
// server offering none of the direct rendering extensions (DRI3, DRI2, the
// NVIDIA driver's NV-GLX) has software GL only, as Xvfb, many remote
// desktops and virtual machines do. Costs one short round trip to the
// server. Any thread.
GlPath display_gl_path(const std::string& display_name = {});

}  // namespace mirelkin::platform
