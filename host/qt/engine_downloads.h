#pragma once

// Downloads and printing of a view's page. Main thread.

#include <filesystem>
#include <memory>

#include <QString>

#include "host/app.h"

class QWebEngineDownloadRequest;
class QWebEngineView;

namespace mirelkin::host::qt {

// Takes a download the engine offers for a page whose view has `spec` (null
// when no view has the page). Without a view or a download handler it is
// cancelled. Otherwise the handler hears of the request (with the proposed
// destination, which it may change) and decides; an accepted download goes
// to a path where no file is yet, and the handler hears once more when it
// has finished, failed or been cancelled.
void handle_download(App& app, std::shared_ptr<const WebviewSpec> spec, QWebEngineDownloadRequest* request);

// Whether the engine's suggestion for a download is a name of the reply's
// own: the engine says "qwe_download" (and an extension of the content
// type) when the reply gives none, and a name made of dots is a folder.
bool has_file_name(const QString& suggested);

// `path`, or when something is there already the first free "stem (n).ext"
// beside it (n from 1 to 999), so that a download never replaces a file.
std::filesystem::path unused_path(const std::filesystem::path& path);

// Opens the system print dialog for the view's page and prints it when the
// user accepts. Returns at once; the dialog is not modal to the caller.
void print_now(QWebEngineView& view);

}  // namespace mirelkin::host::qt
