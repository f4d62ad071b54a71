#pragma once

// What the session's display can do, as far as the program's drawing cares.

#include <optional>
#include <string>

namespace mirelkin::platform {

enum class GlPath {
  hardware,  // a direct rendering path to a GPU
  software,  // only a software rasteriser would draw GL
  unknown,   // not an X11 display, or it could not be asked
};

// Why no window could be shown on the session's display, naming it; nothing
// when the display the window system would take can be reached, or when the
// choice is one this does not judge (a window system other than X11 asked
// for in QT_QPA_PLATFORM, or a Wayland session). Costs one connection to
// the X server. Any thread.
std::optional<std::string> display_unreachable();

// Whether GL on the display that `display_name` names (an X11 display such
// as ":0"; empty for the environment's DISPLAY) would reach a GPU. On X11 a
// server offering none of the direct rendering extensions (DRI3, DRI2, the
// NVIDIA driver's NV-GLX) has software GL only, as Xvfb, many remote
// desktops and virtual machines do. Costs one short round trip to the
// server. Any thread.
GlPath display_gl_path(const std::string& display_name = {});

}  // namespace mirelkin::platform
