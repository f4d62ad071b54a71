#pragma once

// Downloads and printing of a view's page; the final names of downloads
// are download_names.h's. Main thread.

#include <filesystem>
#include <memory>

#include <QString>

#include "host/app.h"

class QWebEngineDownloadRequest;
class QWebEngineView;

namespace mirelkin::host::qt {

// An accepted download's final name is reserved (reserve_download_path)
// before the engine writes anything; when no name can be, the download is
// cancelled and the handler hears at once that it has failed, with no path.
//
// Takes a download the engine offers for a page whose view has `spec` (null
// when no view has the page). Without a view or a download handler it is
// cancelled. Otherwise the handler hears of the request (with the proposed
// destination, which it may change) and decides; an accepted download goes
// to a path where no file is yet, and the handler hears once more when it
// has finished, failed or been cancelled. Both events carry `user_action`:
// whether the download followed the user's own action in the view.
void handle_download(App& app, std::shared_ptr<const WebviewSpec> spec, QWebEngineDownloadRequest* request,
                     bool user_action);

// Opens the system print dialog for the view's page and prints it when the
// user accepts. Returns at once; the dialog is not modal to the caller. One
// dialog at a time: while one is open, for any view, a request does nothing.
// The dialog goes (refused) when its view does.
void print_now(QWebEngineView& view);

}  // namespace mirelkin::host::qt
