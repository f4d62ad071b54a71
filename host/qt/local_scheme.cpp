/*
 * Makes the local page scheme known to the engine and answers its requests: requestStarted turns
 * the request address into a path, asks the resolver for that file, and replies with its bytes and
 * content type or fails the job. register_local_scheme must run before the application object
 * exists.
 */
#include "host/qt/local_scheme.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "host/local_pages.h"
#include "host/qt/convert.h"

namespace mirelkin::host::qt {

QByteArray local_scheme_name() {
  // Copied with its explicit length, so the scheme name needs no terminator.
  return QByteArray(k_local_scheme.data(), static_cast<qsizetype>(k_local_scheme.size()));
}

void register_local_scheme() {
  QWebEngineUrlScheme scheme(local_scheme_name());
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void LocalSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  const auto path = local_request_path(str(url.toString(QUrl::FullyEncoded)));
  // An address local_request_path rejects, or a handler without a resolver, fails as invalid; only
  // a resolved path reaches the resolver.
  if (!path || !resolve_) {
    job->fail(QWebEngineUrlRequestJob::UrlInvalid);
    return;
  }
  auto file = resolve_(*path);
  if (!file) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job owns the buffer, which lives as long as the engine reads it.
  auto* buffer = new QBuffer(job);
  // setData copies the bytes, so the reply outlives the local file.
  buffer->setData(reinterpret_cast<const char*>(file->body.data()),
                  static_cast<qsizetype>(file->body.size()));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(file->content_type), buffer);
}

}  // namespace mirelkin::host::qt
