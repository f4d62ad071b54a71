#pragma once

// The final names of downloads: the name that the engine's suggestion
// proposes, and the reservation that holds a download's final name in its
// folder from the moment it is chosen until the download has ended.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <QString>

#include "platform/new_file.h"

class QWebEngineDownloadRequest;

namespace mirelkin::host::qt {

// The file name that the engine's suggestion for a download proposes, or an
// empty text when it proposes none. When the reply names no file the engine
// says "qwe_download", with an extension of the content type when it knows
// one: that is no name of the reply's own, but the extension still says
// what the file is, so "qwe_download.pdf" proposes "download.pdf". A name
// made of dots is a folder: none. Any thread.
QString proposed_file_name(const QString& suggested);

// A download's final name, held in its folder from the moment it is chosen
// until the download has ended: an empty file of its own under that name,
// which only the finished download replaces (the engine writes the download
// under its working name, the final name followed by ".download", and gives
// it the final name once it is complete). Ending the reservation (on
// destruction) removes that empty file when the name still holds it
// untouched: after a failed or abandoned download, nothing is left, and
// whatever else has come to that name is kept. Main thread.
class DownloadReservation {
 public:
  DownloadReservation(std::filesystem::path path, platform::FileIdentity made);
  DownloadReservation(const DownloadReservation&) = delete;
  DownloadReservation& operator=(const DownloadReservation&) = delete;
  ~DownloadReservation();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  platform::FileIdentity made_;
};

// Reserves the final name of a download to `destination` (an absolute path):
// the destination itself, or when that is taken the first free "stem
// (n).ext" beside it, n from 1 to 999, each cut where needed so that its
// working name fits the file system too. A name is taken when anything at
// all (a file, a folder, a link, even one to nothing) is there under the
// name or under its working name; a free one is taken at once, in one step
// with the check, so that no other download, of this program or another,
// gets it. The folder is made when it is missing. Gives the reservation, or
// an error when every name is taken, the destination has no file name or
// the folder cannot be written. Main thread.
std::expected<std::shared_ptr<DownloadReservation>, std::string> reserve_download_path(
    const std::filesystem::path& destination);

// The final path for the request's download: the name that its download
// holds already (the engine asks again, with a new request, for a download
// that it starts over after a broken reply), or else one reserved for
// `wanted` (reserve_download_path). The request holds that name from now on,
// until its download ends or the request goes; an error when no name can be
// reserved. Main thread.
std::expected<std::filesystem::path, std::string> held_destination(QWebEngineDownloadRequest* request,
                                                                   const std::filesystem::path& wanted);

// Makes the request the holder of the name that its download holds already,
// when the engine asks again for a download that it starts over; does
// nothing for a new download. Called before the handler hears of the
// request, so that the name goes with the request whatever the handler
// decides. Main thread.
void take_over_held_name(QWebEngineDownloadRequest* request);

}  // namespace mirelkin::host::qt
