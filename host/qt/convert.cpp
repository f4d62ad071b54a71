/*
 * Converts between the host's standard types and Qt's: UTF-8 text in both directions, filesystem
 * paths through their UTF-8 form, JSON to compact text, pictures to images, and fractional logical
 * geometry to whole pixels. Each function is stateless and stands alone.
 */
#include "host/qt/convert.h"

#include <cmath>
#include <cstddef>

namespace mirelkin::host::qt {

QString qstr(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string str(const QString& text) { return text.toStdString(); }

QString qpath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  // Going through u8string keeps non-ASCII path names intact whatever the platform's native path
  // encoding.
  return QString::fromUtf8(reinterpret_cast<const char*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::filesystem::path path_of(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.constData()),
                                             static_cast<std::size_t>(utf8.size())));
}

QString json_text(const nlohmann::json& value) {
  // A compact dump with no indentation, in which invalid UTF-8 inside strings is replaced and does
  // not throw.
  return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QImage image_of(const Picture& picture) {
  // A zero dimension or a short buffer gives a null QImage, and the byte count is computed in
  // size_t, so a 2 by 3 picture needs 24 bytes.
  if (picture.width == 0 || picture.height == 0 ||
      picture.rgba.size() < static_cast<std::size_t>(picture.width) * picture.height * 4) {
    return {};
  }
  // copy(): the QImage must not point into the caller's buffer.
  return QImage(picture.rgba.data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
                static_cast<qsizetype>(picture.width) * 4, QImage::Format_RGBA8888)
      .copy();
}

// Bounds stay fractional until here: Qt places widgets on whole logical pixels.
QRect rect_of(LogicalPosition position, LogicalSize size) {
  // lround rounds halves away from zero: 10.5 becomes 11, -10.5 becomes -11, and a width of 0.4
  // becomes 0.
  return QRect(static_cast<int>(std::lround(position.x)), static_cast<int>(std::lround(position.y)),
               static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
}

QSize size_of(LogicalSize size) {
  return QSize(static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
}

}  // namespace mirelkin::host::qt
