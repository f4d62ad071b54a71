/*
 * Gives the default window icon on this desktop by decoding the bundled PNG embedded in the
 * executable. The decoded picture must be 32 by 32, because no system icon size is queried here
 * and the fallback side is used. A decode failure or a size mismatch becomes an IconError with
 * code k_e_fail and a text naming the cause.
 */
#include <string>
#include <utility>

#include "context/bundled_icon.h"
#include "context/default_window_icon.h"
#include "context/embedded/bundled_icon_png.h"
#include "lib/image/png.h"

namespace mirelkin::context {
namespace {

constexpr std::uint32_t k_e_fail = 0x80004005;
constexpr int k_fallback_icon_side = 32;

// A system size of 0 or less stands for "no size": the common large-icon size.
std::uint32_t icon_side(int system_size) {
  return static_cast<std::uint32_t>(system_size > 0 ? system_size : k_fallback_icon_side);
}

}  // namespace

std::span<const std::uint8_t> bundled_window_icon_png() noexcept {
  return {embedded::bundled_icon_png, embedded::bundled_icon_png_size};
}

std::expected<DefaultWindowIcon, IconError> load_default_window_icon() {
  // There is no large-icon system metric on this desktop.
  const std::uint32_t width = icon_side(0);
  const std::uint32_t height = icon_side(0);

  auto icon = image::decode_png(bundled_window_icon_png());
  if (!icon) return std::unexpected(IconError{k_e_fail, "icon picture: " + icon.error()});
  // A picture of another size is refused, not scaled. For example, a 64x64 picture gives "icon
  // picture is 64x64, not 32x32".
  if (icon->width != width || icon->height != height) {
    return std::unexpected(IconError{k_e_fail, "icon picture is " + std::to_string(icon->width) + "x" +
                                                   std::to_string(icon->height) + ", not " +
                                                   std::to_string(width) + "x" + std::to_string(height)});
  }
  return std::move(*icon);
}

}  // namespace mirelkin::context
