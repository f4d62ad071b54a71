#include "host/qt/trays.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

#include "host/qt/convert.h"

namespace mirelkin::host::qt {

namespace {

std::string no_tray_icon(std::string_view id) { return "tray icon " + std::string(id) + " not found"; }

}  // namespace

Status Trays::build(const std::shared_ptr<const TrayIconSpec>& spec) {
  if (trays_.contains(spec->id)) return std::unexpected("tray icon " + spec->id + " already exists");
  const QImage picture = image_of(spec->icon);
  if (picture.isNull()) return std::unexpected(std::string("the tray picture is empty"));
  auto* icon = new QSystemTrayIcon(QIcon(QPixmap::fromImage(picture)), qApp);
  icon->setToolTip(qstr(spec->tooltip));
  const std::string id = spec->id;
  QObject::connect(icon, &QSystemTrayIcon::activated, icon,
                   [this, id](QSystemTrayIcon::ActivationReason reason) { activated(id, reason); });
  trays_.emplace(id, TrayRecord{.spec = spec, .icon = icon, .menu = nullptr});
  return {};
}

void Trays::show(std::string_view id) {
  if (auto* tray = find(id)) tray->icon->show();
}

// An icon keeps one menu for its life and a new menu replaces its entries.
// Not a new QMenu each time: the status-notifier tray exports a menu over
// D-Bus with one item per entry, and frees an item only when its entry is
// removed from the menu, never when the menu goes, so each replaced menu
// would stay behind (about 450 bytes an entry).
Status Trays::set_menu(const std::string& id, const Menu& entries) {
  auto* tray = find(id);
  if (!tray) return std::unexpected(no_tray_icon(id));
  QMenu* menu = tray->menu;
  const bool first = menu == nullptr;
  if (first) menu = new QMenu();
  // Removal takes an entry out of the shown and the exported menu at once;
  // the action itself goes later, as this may run inside its triggered().
  for (QAction* old : menu->actions()) {
    menu->removeAction(old);
    old->deleteLater();
  }
  for (const auto& entry : entries) {
    if (entry.kind == MenuEntry::Kind::separator) {
      menu->addSeparator();
      continue;
    }
    // Labels are shown as given: "&" is not a mnemonic marker here.
    QString text = qstr(entry.label);
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    auto* action = menu->addAction(text);
    action->setEnabled(entry.enabled);
    if (entry.kind == MenuEntry::Kind::check_item) {
      action->setCheckable(true);
      action->setChecked(entry.checked);
    }
    QObject::connect(action, &QAction::triggered, menu, [this, id, item = entry.id] {
      auto* found = find(id);
      if (!found || !found->spec->on_menu_event) return;
      // Kept alive while the handler runs, whatever it does to the icon.
      auto spec = found->spec;
      spec->on_menu_event(app_, item);
    });
  }
  if (first) {
    tray->icon->setContextMenu(menu);
    tray->menu = menu;
  }
  return {};
}

Status Trays::set_tooltip(const std::string& id, const std::string& tooltip) {
  auto* tray = find(id);
  if (!tray) return std::unexpected(no_tray_icon(id));
  tray->icon->setToolTip(qstr(tooltip));
  return {};
}

void Trays::delete_all() {
  for (auto& [id, tray] : trays_) {
    delete tray.icon;
    delete tray.menu;
  }
  trays_.clear();
}

Trays::TrayRecord* Trays::find(std::string_view id) {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : &it->second;
}

void Trays::activated(const std::string& id, QSystemTrayIcon::ActivationReason reason) {
  auto* tray = find(id);
  if (!tray) return;
  auto spec = tray->spec;
  TrayIconEvent event;
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      event = {TrayIconEvent::Kind::click, TrayIconEvent::Button::left, TrayIconEvent::ButtonState::up};
      if (spec->menu_on_left_click && tray->menu) tray->menu->popup(QCursor::pos());
      break;
    case QSystemTrayIcon::Context:
      event = {TrayIconEvent::Kind::click, TrayIconEvent::Button::right, TrayIconEvent::ButtonState::up};
      break;
    case QSystemTrayIcon::MiddleClick:
      event = {TrayIconEvent::Kind::click, TrayIconEvent::Button::middle, TrayIconEvent::ButtonState::up};
      break;
    case QSystemTrayIcon::DoubleClick:
      event = {TrayIconEvent::Kind::double_click, TrayIconEvent::Button::left,
               TrayIconEvent::ButtonState::up};
      break;
    default:
      return;
  }
  if (spec->on_icon_event) spec->on_icon_event(app_, event);
}

}  // namespace mirelkin::host::qt
