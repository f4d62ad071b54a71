#include "host/qt/engine_downloads.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QWebEngineDownloadRequest>
#include <QWebEngineView>

#include "host/qt/convert.h"

namespace mirelkin::host::qt {

void handle_download(App& app, std::shared_ptr<const WebviewSpec> spec, QWebEngineDownloadRequest* request) {
  if (!spec || !spec->on_download) {
    request->cancel();
    return;
  }
  // The engine's own name when the reply gives none is a placeholder, and
  // a name of dots it resolves into the folder above; both are no name.
  const bool named = has_file_name(request->suggestedFileName());
  DownloadEvent event{
      .kind = DownloadEvent::Kind::requested,
      .url = str(request->url().toString(QUrl::FullyEncoded)),
      .destination = path_of(request->downloadDirectory()) /
                     (named ? path_of(request->downloadFileName()) : std::filesystem::path()),
      .final_path = std::nullopt,
      .success = false,
  };
  if (!spec->on_download(app, event)) {
    request->cancel();
    return;
  }
  // Never over a file that is there already.
  const std::filesystem::path destination = unused_path(event.destination);
  request->setDownloadDirectory(qpath(destination.parent_path()));
  request->setDownloadFileName(qpath(destination.filename()));
  QObject::connect(
      request, &QWebEngineDownloadRequest::stateChanged, request,
      [&app, spec, request](QWebEngineDownloadRequest::DownloadState state) {
        if (state != QWebEngineDownloadRequest::DownloadCompleted &&
            state != QWebEngineDownloadRequest::DownloadCancelled &&
            state != QWebEngineDownloadRequest::DownloadInterrupted) {
          return;
        }
        DownloadEvent finished{
            .kind = DownloadEvent::Kind::finished,
            .url = str(request->url().toString(QUrl::FullyEncoded)),
            .destination = {},
            .final_path = path_of(request->downloadDirectory()) / path_of(request->downloadFileName()),
            .success = state == QWebEngineDownloadRequest::DownloadCompleted,
        };
        (void)spec->on_download(app, finished);
      });
  request->accept();
}

bool has_file_name(const QString& suggested) {
  if (suggested.isEmpty()) return false;
  if (suggested == QLatin1String("qwe_download") || suggested.startsWith(QLatin1String("qwe_download.")))
    return false;
  return !std::all_of(suggested.begin(), suggested.end(), [](QChar c) { return c == QLatin1Char('.'); });
}

std::filesystem::path unused_path(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return path;
  const auto stem = path.stem().u8string();
  const auto extension = path.extension().u8string();
  for (int n = 1; n < 1000; ++n) {
    auto candidate =
        path.parent_path() /
        (stem + u8" (" + std::u8string(reinterpret_cast<const char8_t*>(std::to_string(n).c_str())) + u8")" +
         extension);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  }
  return path;
}

void print_now(QWebEngineView& target) {
  QPointer<QWebEngineView> view = &target;
  auto* printer = new QPrinter(QPrinter::HighResolution);
  auto* dialog = new QPrintDialog(printer, view->window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open(), not exec(): the caller and the loop go on while the dialog is up.
  QObject::connect(dialog, &QDialog::finished, view, [view, printer](int result) {
    if (result != QDialog::Accepted || !view) {
      delete printer;
      return;
    }
    QObject::connect(
        view.data(), &QWebEngineView::printFinished, view.data(), [printer](bool) { delete printer; },
        Qt::SingleShotConnection);
    view->print(printer);
  });
  dialog->open();
}

}  // namespace mirelkin::host::qt
