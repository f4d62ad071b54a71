/*
 * Decodes PNG bytes with libpng's simplified png_image interface. The header is read first, then
 * the output format is set to 8-bit RGBA so that libpng converts any colour type while reading.
 */
#include "lib/image/png.h"

#include <png.h>

#include <utility>

namespace mirelkin::image {

std::expected<Rgba, std::string> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    std::string error = image.message;
    png_image_free(&image);
    return std::unexpected(std::move(error));
  }
  image.format = PNG_FORMAT_RGBA;
  Rgba picture{.width = image.width, .height = image.height, .rgba = {}};
  // libpng refuses, in png_image_finish_read, a picture whose size this
  // overflows.
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 asks libpng for rows packed one after another; no colormap is passed.
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    std::string error = image.message;
    png_image_free(&image);
    return std::unexpected(std::move(error));
  }
  return picture;
}

}  // namespace mirelkin::image
