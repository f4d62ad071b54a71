#pragma once

// The program's default window icon: the executable's own icon at the
// system's large-icon size, as plain RGBA pixels. Loaded once while the
// application context is built; the host gives a copy to every window made
// without an icon of its own.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "lib/image/rgba.h"

namespace mirelkin::context {

// width * height * 4 bytes, rows top to bottom, R G B A.
using DefaultWindowIcon = image::Rgba;

// An error of the icon loader: an HRESULT-style code and an optional text.
struct IconError {
  std::uint32_t code = 0;
  std::string text;
};

// Loads the default window icon. On Windows from icon group 32512 of the
// executable; elsewhere from the program's bundled icon picture, with the
// same size rule (a system size of 0 or less becomes 32). Context thread.
std::expected<DefaultWindowIcon, IconError> load_default_window_icon();

#ifdef _WIN32
// Where the Windows loader gets the icon size, the module and the icon from
// (handles as void*, so that this header needs no <windows.h>). Tests give
// other sizes, another module, or icons made in memory.
struct IconSystem {
  int (*system_metric)(int index);  // GetSystemMetrics
  void* (*module_handle)();         // the executable's module, or null
  // The icon of resource 32512 of `module` at that size (LoadImageW), or null.
  void* (*load_icon)(void* module, int width, int height);
};

// The real system: GetSystemMetrics, GetModuleHandleW(nullptr), LoadImageW.
// Any thread.
IconSystem default_icon_system();

// load_default_window_icon() with the given system. Any thread.
std::expected<DefaultWindowIcon, IconError> load_default_window_icon(const IconSystem& system);

// The pixels of `bitmap` (an HBITMAP) as 32-bit top-down blue-green-red-alpha
// bytes, width * height * 4 of them. Any thread.
std::expected<std::vector<std::uint8_t>, IconError> bitmap_pixels(void* bitmap, std::uint32_t width,
                                                                  std::uint32_t height);
#endif

}  // namespace mirelkin::context
