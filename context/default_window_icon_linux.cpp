#include <png.h>

#include <cstring>
#include <string>

#include "context/bundled_icon.h"
#include "context/default_window_icon.h"

namespace mirelkin::context {
namespace {

constexpr std::uint32_t k_e_fail = 0x80004005;
constexpr int k_fallback_icon_side = 32;

// A system size of 0 or less stands for "no size": the common large-icon size.
std::uint32_t icon_side(int system_size) {
  return static_cast<std::uint32_t>(system_size > 0 ? system_size : k_fallback_icon_side);
}

}  // namespace

std::expected<DefaultWindowIcon, IconError> load_default_window_icon() {
  // There is no large-icon system metric on this desktop.
  const std::uint32_t width = icon_side(0);
  const std::uint32_t height = icon_side(0);

  std::span<const std::uint8_t> png = bundled_window_icon_png();
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return std::unexpected(IconError{k_e_fail, std::string("icon picture: ") + image.message});
  }
  if (image.width != width || image.height != height) {
    png_image_free(&image);
    return std::unexpected(IconError{k_e_fail, "icon picture is " + std::to_string(image.width) + "x" +
                                                   std::to_string(image.height) + ", not " +
                                                   std::to_string(width) + "x" + std::to_string(height)});
  }
  image.format = PNG_FORMAT_RGBA;
  DefaultWindowIcon icon;
  icon.width = width;
  icon.height = height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    std::string message = std::string("icon picture: ") + image.message;
    png_image_free(&image);
    return std::unexpected(IconError{k_e_fail, std::move(message)});
  }
  return icon;
}

}  // namespace mirelkin::context
