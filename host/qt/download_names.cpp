#include "host/qt/download_names.h"

#include <algorithm>
#include <map>
#include <system_error>

#include <QWebEngineDownloadRequest>

#include "host/app.h"
#include "lib/text/file_name.h"

namespace mirelkin::host::qt {

namespace {

bool ended(QWebEngineDownloadRequest::DownloadState state) {
  return state == QWebEngineDownloadRequest::DownloadCompleted ||
         state == QWebEngineDownloadRequest::DownloadCancelled ||
         state == QWebEngineDownloadRequest::DownloadInterrupted;
}

// The final names held for the downloads under way, by the engine's
// download id (the views share one profile, so ids are unique), each with
// the request that holds it now: the engine asks again, with a new request,
// for a download that it starts over after a broken reply, and from then on
// only the newest request hears how the download goes.
struct Held {
  std::shared_ptr<DownloadReservation> reservation;
  const QWebEngineDownloadRequest* holder = nullptr;
};

std::map<quint32, Held>& held_names() {
  static std::map<quint32, Held> held;
  return held;
}

// Makes `request` the holder of `reservation` until its download ends or
// the request goes.
void hold(QWebEngineDownloadRequest* request, std::shared_ptr<DownloadReservation> reservation) {
  const quint32 id = request->id();
  held_names()[id] = Held{std::move(reservation), request};
  const auto release = [id, request] {
    auto held = held_names().find(id);
    if (held != held_names().end() && held->second.holder == request) held_names().erase(held);
  };
  QObject::connect(request, &QWebEngineDownloadRequest::stateChanged, request,
                   [release](QWebEngineDownloadRequest::DownloadState state) {
                     if (ended(state)) release();
                   });
  // Only the pointer's value is used: the request is going.
  QObject::connect(request, &QObject::destroyed, release);
}

}  // namespace

QString proposed_file_name(const QString& suggested) {
  static const QLatin1String placeholder("qwe_download");
  if (suggested == placeholder) return {};
  if (suggested.startsWith(placeholder + QLatin1Char('.')))
    return QStringLiteral("download") + suggested.mid(placeholder.size());
  if (std::all_of(suggested.begin(), suggested.end(), [](QChar c) { return c == QLatin1Char('.'); }))
    return {};
  return suggested;
}

DownloadReservation::DownloadReservation(std::filesystem::path path, platform::FileIdentity made)
    : path_(std::move(path)), made_(made) {}

DownloadReservation::~DownloadReservation() { platform::remove_file_if_untouched(path_, made_); }

std::expected<std::shared_ptr<DownloadReservation>, std::string> reserve_download_path(
    const std::filesystem::path& destination) {
  const std::filesystem::path folder = destination.parent_path();
  const std::filesystem::path name = destination.filename();
  if (name.empty() || name == "." || name == "..") return std::unexpected(std::string("no file name"));
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("cannot make " + folder.string() + ": " + error.message());
  // Names are cut so that the working name fits as well.
  const std::size_t room = text::k_max_file_name_units - k_download_working_suffix.size();
  for (unsigned n = 0; n < 1000; ++n) {
    const std::filesystem::path candidate = folder / text::numbered_file_name(name, n, room);
    std::filesystem::path working = candidate;
    working += k_download_working_suffix;
    // Anything at the working name would make the engine write through it
    // (a link) or pick another working name beside it, which could be a
    // link as well: such a name is passed over.
    if (std::filesystem::symlink_status(working, error).type() != std::filesystem::file_type::not_found)
      continue;
    auto made = platform::create_new_file(candidate);
    if (!made) return std::unexpected(made.error());
    if (*made) return std::make_shared<DownloadReservation>(candidate, **made);
  }
  return std::unexpected("every name for " + destination.string() + " is taken");
}

std::expected<std::filesystem::path, std::string> held_destination(QWebEngineDownloadRequest* request,
                                                                   const std::filesystem::path& wanted) {
  if (auto held = held_names().find(request->id()); held != held_names().end())
    return held->second.reservation->path();
  auto reserved = reserve_download_path(wanted);
  if (!reserved) return std::unexpected(reserved.error());
  hold(request, *reserved);
  return (*reserved)->path();
}

void take_over_held_name(QWebEngineDownloadRequest* request) {
  auto held = held_names().find(request->id());
  if (held != held_names().end()) hold(request, held->second.reservation);
}

}  // namespace mirelkin::host::qt
