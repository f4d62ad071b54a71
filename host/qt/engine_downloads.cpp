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

void handle_download(App& app, std::shared_ptr<const WebviewSpec> spec, QWebEngineDownloadRequest* request,
                     bool user_action) {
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
      .user_action = user_action,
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
    failed.user_action = user_action;
    (void)spec->on_download(app, failed);
    return;
  }
  request->setDownloadDirectory(qpath(destination->parent_path()));
  request->setDownloadFileName(qpath(destination->filename()));
  QObject::connect(
      request, &QWebEngineDownloadRequest::stateChanged, request,
      [&app, spec, request, user_action](QWebEngineDownloadRequest::DownloadState state) {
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
            .user_action = user_action,
        };
        (void)spec->on_download(app, finished);
      });
  request->accept();
}

namespace {

// The printer of one print dialog and then of its print job: a child of the
// dialog while that is open, so that it goes with the dialog, and on its own
// while the engine prints on it.
class PrinterHolder : public QObject {
 public:
  QPrinter printer{QPrinter::HighResolution};
};

}  // namespace

void print_now(QWebEngineView& target) {
  // A page that asks again and again gets no second dialog over the first.
  static QPointer<QPrintDialog> open_dialog;
  if (open_dialog) return;
  QPointer<QWebEngineView> view = &target;
  auto* holder = new PrinterHolder;
  auto* dialog = new QPrintDialog(&holder->printer, view->window());
  holder->setParent(dialog);
  open_dialog = dialog;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Nothing is left to print once the view has gone.
  QObject::connect(view.data(), &QObject::destroyed, dialog, &QDialog::reject);
  // open(), not exec(): the caller and the loop go on while the dialog is up.
  QObject::connect(dialog, &QDialog::finished, dialog, [view, holder](int result) {
    // Closed, though not yet deleted: the next request may open another.
    open_dialog = nullptr;
    if (result != QDialog::Accepted || !view) return;
    // The engine prints on a thread of its own until printFinished, so the
    // printer stays until then. A view that goes while it prints takes the
    // signal with it, and the printer is then left as it is: freed, it
    // could still be in use.
    holder->setParent(nullptr);
    QObject::connect(
        view.data(), &QWebEngineView::printFinished, holder, [holder](bool) { holder->deleteLater(); },
        Qt::SingleShotConnection);
    view->print(&holder->printer);
  });
  dialog->open();
}

}  // namespace mirelkin::host::qt
