#pragma once

// What crosses between the host's plain C++ values and Qt's: text, paths,
// pictures, JSON for pages and logical geometry. Pure functions, any thread
// (QImage and QString are plain values).

#include <filesystem>
#include <string>
#include <string_view>

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <nlohmann/json.hpp>

#include "host/app.h"

namespace mirelkin::host::qt {

// UTF-8 text to Qt's text and back.
QString qstr(std::string_view text);
std::string str(const QString& text);

// Paths cross to Qt as UTF-8/UTF-16 text, never through the locale's narrow
// form: a path to Qt's text, and Qt's text to a path.
QString qpath(const std::filesystem::path& path);
std::filesystem::path path_of(const QString& text);

// JSON text for the page; text that is not valid UTF-8 is shown with U+FFFD
// rather than failing the answer.
QString json_text(const nlohmann::json& value);

// A copy of the picture's pixels, or a null image when the picture is empty
// or shorter than its size says.
QImage image_of(const Picture& picture);

// Logical geometry in Qt's whole logical pixels, each value rounded to the
// nearest.
QRect rect_of(LogicalPosition position, LogicalSize size);
QSize size_of(LogicalSize size);

}  // namespace mirelkin::host::qt
