#pragma once

// The tray icons, by id, with their menus. Main thread.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <QPointer>
#include <QSystemTrayIcon>

#include "host/app.h"

class QMenu;

namespace mirelkin::host::qt {

class Trays {
 public:
  // `app` is given to the icons' handlers and outlives this.
  explicit Trays(App& app);
  ~Trays();

  // Makes a new icon, not shown yet; refused when the id is in use or the
  // picture is empty.
  Status build(const std::shared_ptr<const TrayIconSpec>& spec);
  // Shows the icon `id`, if there is one.
  void show(std::string_view id);
  // Whether an icon has `id`.
  bool contains(std::string_view id) const { return trays_.contains(id); }
  // Gives the icon `entries` as its menu.
  Status set_menu(const std::string& id, const Menu& entries);
  Status set_tooltip(const std::string& id, const std::string& tooltip);
  // Deletes every icon and its menu (teardown).
  void delete_all();

  // Keeps watching whether there is a notification area: at login the
  // panel's tray host may come after the program, and it may go away and
  // come back. `changed` hears each change, with whether there is one now;
  // the icons go there by themselves. What is watched is the X11 tray, the
  // one the icons use wherever no D-Bus tray host was there at start (Qt
  // chooses once); elsewhere nothing is heard. Main thread; a second call
  // changes nothing.
  void watch_notification_area(std::function<void(bool available)> changed);

 private:
  struct TrayRecord {
    std::shared_ptr<const TrayIconSpec> spec;
    QSystemTrayIcon* icon = nullptr;
    QPointer<QMenu> menu;
  };

  class AreaWatch;

  TrayRecord* find(std::string_view id);
  void activated(const std::string& id, QSystemTrayIcon::ActivationReason reason);

  App& app_;
  std::map<std::string, TrayRecord, std::less<>> trays_;
  std::unique_ptr<AreaWatch> area_watch_;
};

}  // namespace mirelkin::host::qt
