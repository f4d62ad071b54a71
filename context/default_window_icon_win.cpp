// The default window icon on Windows: icon group 32512 of the executable at
// the system's large-icon size, as RGBA pixels.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>

#include "context/default_window_icon.h"

namespace mirelkin::context {

namespace {

constexpr int k_icon_resource = 32512;
constexpr std::uint32_t k_e_fail = 0x80004005;
constexpr std::uint32_t k_not_supported = 0x80070032;

// A Win32 error code as an HRESULT.
std::uint32_t hresult_from_win32(DWORD code) {
  // Zero, and codes whose high bit is already set, pass through unchanged. Any other code keeps
  // its low 16 bits under the 0x80070000 prefix, so 5 becomes 0x80070005.
  if (code == 0 || (code & 0x80000000u) != 0) return code;
  return 0x80070000u | (code & 0xFFFFu);
}

IconError last_error() { return IconError{hresult_from_win32(::GetLastError()), {}}; }

// Treats both null and INVALID_HANDLE_VALUE as no handle.
bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

int real_metric(int index) { return ::GetSystemMetrics(index); }
void* real_module() { return ::GetModuleHandleW(nullptr); }
// Loads resource 32512 of the given module as an icon at the requested size. The caller checks a
// null result through valid().
void* real_load_icon(void* module, int width, int height) {
  return ::LoadImageW(static_cast<HMODULE>(module), MAKEINTRESOURCEW(k_icon_resource), IMAGE_ICON, width,
                      height, 0);
}

}  // namespace

IconSystem default_icon_system() { return IconSystem{real_metric, real_module, real_load_icon}; }

std::expected<std::vector<std::uint8_t>, IconError> bitmap_pixels(void* bitmap, std::uint32_t width,
                                                                  std::uint32_t height) {
  // Four bytes per pixel, with the product computed in size_t rather than 32-bit arithmetic.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(width);
  info.bmiHeader.biHeight = -static_cast<LONG>(height);  // rows top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = ::CreateCompatibleDC(nullptr);
  const int lines =
      ::GetDIBits(dc, static_cast<HBITMAP>(bitmap), 0, height, pixels.data(), &info, DIB_RGB_COLORS);
  // Counts as success only when every scan line was copied; a negative or short count is an error.
  if (lines >= 0 && static_cast<std::uint32_t>(lines) == height) {
    ::DeleteDC(dc);
    return pixels;
  }
  const DWORD code = ::GetLastError();
  // Prefers the system's last error. When GetDIBits failed without setting one, the text reports
  // the copied count instead, e.g. "GetDIBits copied 0 of 32 scan lines".
  IconError error = code != 0 ? IconError{hresult_from_win32(code), {}}
                              : IconError{k_e_fail, "GetDIBits copied " + std::to_string(lines) + " of " +
                                                        std::to_string(height) + " scan lines"};
  ::DeleteDC(dc);
  return std::unexpected(std::move(error));
}

std::expected<DefaultWindowIcon, IconError> load_default_window_icon(const IconSystem& system) {
  // Takes each side from the large-icon metrics; a value of 0 or less falls back to 32, the same
  // rule as on the other desktop.
  int width = system.system_metric(SM_CXICON);
  int height = system.system_metric(SM_CYICON);
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(height);

  void* module = system.module_handle();
  if (!module) return std::unexpected(last_error());

  // Asks the loader for the icon at the metric size, because bitmap_pixels reads both bitmaps as
  // exactly w by h.
  const auto icon = static_cast<HICON>(system.load_icon(module, width, height));
  if (!valid(icon)) return std::unexpected(last_error());

  ICONINFO info{};
  // At this point only the icon itself is held, so only the icon is destroyed on this path.
  if (!::GetIconInfo(icon, &info)) {
    const IconError error = last_error();
    ::DestroyIcon(icon);
    return std::unexpected(error);
  }
  // Releases what GetIconInfo handed out, and the icon; once, on every path.
  const auto release = [&] {
    if (valid(info.hbmColor)) ::DeleteObject(info.hbmColor);
    if (valid(info.hbmMask)) ::DeleteObject(info.hbmMask);
    ::DestroyIcon(icon);
  };

  // An icon without a colour bitmap is monochrome and is refused with k_not_supported.
  if (!valid(info.hbmColor)) {
    release();
    return std::unexpected(IconError{k_not_supported, "monochrome icons are not supported"});
  }

  auto colour = bitmap_pixels(info.hbmColor, w, h);
  if (!colour) {
    release();
    return std::unexpected(colour.error());
  }
  std::vector<std::uint8_t>& rgba = *colour;
  const std::size_t pixel_count = rgba.size() / 4;

  // When every alpha byte is zero, the colour bitmap is treated as carrying no alpha channel, and
  // the mask supplies alpha instead.
  bool has_alpha = false;
  for (std::size_t i = 0; i < pixel_count; ++i) {
    if (rgba[i * 4 + 3] != 0) {
      has_alpha = true;
      break;
    }
  }
  if (!has_alpha) {
    // An icon without an alpha channel: its mask says what is transparent
    // (black = the colour pixel shows, white = transparent).
    auto mask = bitmap_pixels(info.hbmMask, w, h);
    if (!mask) {
      release();
      return std::unexpected(mask.error());
    }
    // Uses the smaller of the two buffer lengths, so no index runs past either buffer.
    const std::size_t count = std::min(pixel_count, mask->size() / 4);
    // Tests only the first byte of each mask pixel: 0 (black) gives alpha 255, and any other value
    // gives 0.
    for (std::size_t i = 0; i < count; ++i) rgba[i * 4 + 3] = (*mask)[i * 4] == 0 ? 255 : 0;
  }

  // GetDIBits gives blue-green-red-alpha bytes; swapping bytes 0 and 2 of each pixel yields R G B
  // A.
  for (std::size_t i = 0; i < pixel_count; ++i) std::swap(rgba[i * 4], rgba[i * 4 + 2]);

  // Frees the bitmaps and the icon only after their pixels are held in rgba, which owns its own
  // memory.
  release();
  return DefaultWindowIcon{.width = w, .height = h, .rgba = std::move(rgba)};
}

std::expected<DefaultWindowIcon, IconError> load_default_window_icon() {
  return load_default_window_icon(default_icon_system());
}

}  // namespace mirelkin::context
