#pragma once

// The local page scheme: the embedded files served at the local origin.

#include <functional>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QWebEngineUrlSchemeHandler>

#include "host/qt/qt_app.h"

class QWebEngineUrlRequestJob;

namespace mirelkin::host::qt {

// The local scheme's name as the engine takes it. Any thread.
QByteArray local_scheme_name();

// Makes the local scheme known to the engine: secure, open to CORS, with a
// host. Main thread, once, before the application object exists.
void register_local_scheme();

// Serves the files `resolve` gives at the local origin; any other host, and
// anything `resolve` does not know, fails. Main thread.
class LocalSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using Resolver = std::function<std::optional<LocalFile>(std::string_view path_and_query)>;

  LocalSchemeHandler(Resolver resolve, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), resolve_(std::move(resolve)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  Resolver resolve_;
};

}  // namespace mirelkin::host::qt
