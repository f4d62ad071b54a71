#include "host/qt/engine_downloads.h"

#include <string>

#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QWebEngineDownloadRequest>
#include <QWebEngineView>

#include "host/qt/convert.h"
#include "host/qt/download_names.h"

namespace mirelkin::host::qt {

void handle_download(App& app, std::shared_ptr<const WebviewSpec> spec, QWebEngineDownloadRequest* request) {
  if (!spec || !spec->on_download) {
    request->cancel();
    return;
  }
  take_over_held_name(request);
  // The reply's own name as the engine was given it, before the engine made
  // it unique in its own folder: the final name is made unique below, where
  // the download goes.
  const QString name = proposed_file_name(request->suggestedFileName());
  DownloadEvent event{
      .kind = DownloadEvent::Kind::requested,
      .url = str(request->url().toString(QUrl::FullyEncoded)),
      .destination = path_of(request->downloadDirectory()) / path_of(name),
      .final_path = std::nullopt,
      .success = false,
  };
  if (!spec->on_download(app, event)) {
    request->cancel();
    return;
  }
  const auto destination = held_destination(request, event.destination);
  if (!destination) {
    request->cancel();
    DownloadEvent failed;
    failed.kind = DownloadEvent::Kind::finished;
    failed.url = std::move(event.url);
    (void)spec->on_download(app, failed);
    return;
  }
  request->setDownloadDirectory(qpath(destination->parent_path()));
  request->setDownloadFileName(qpath(destination->filename()));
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
