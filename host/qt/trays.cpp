#include "host/qt/trays.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QTimer>

#include "host/qt/convert.h"

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace mirelkin::host::qt {

namespace {

std::string no_tray_icon(std::string_view id) { return "tray icon " + std::string(id) + " not found"; }

}  // namespace

#if QT_CONFIG(xcb)

namespace {

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

}  // namespace

// Whether there is a notification area, asked of Qt again after each X11
// event that may have changed it: a new tray host announces itself with a
// MANAGER client message to the root window naming the tray's selection,
// and one that ends destroys the window that owned the selection. The
// question waits until control is back in the event loop, when Qt has read
// the same event. Off X11 nothing is watched.
class Trays::AreaWatch final : public QAbstractNativeEventFilter {
 public:
  explicit AreaWatch(std::function<void(bool available)> changed)
      : available_(QSystemTrayIcon::isSystemTrayAvailable()), changed_(std::move(changed)) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) return;
    connection_ = x11->connection();
    // The tray of the screen Qt connected to, as DISPLAY names it.
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screen)) screen = 0;
    std::free(host);
    manager_ = intern(connection_, "MANAGER");
    selection_ = intern(connection_, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    watch_owner();
    check_.setSingleShot(true);
    check_.setInterval(0);
    QObject::connect(&check_, &QTimer::timeout, &check_, [this] {
      const bool now = QSystemTrayIcon::isSystemTrayAvailable();
      if (now == available_) return;
      available_ = now;
      changed_(now);
    });
    qApp->installNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
      case XCB_CLIENT_MESSAGE: {
        const auto* sent = static_cast<const xcb_client_message_event_t*>(message);
        if (sent->type != manager_ || sent->data.data32[1] != selection_) break;
        watch_owner();
        check_.start();
        break;
      }
      case XCB_DESTROY_NOTIFY:
        if (static_cast<const xcb_destroy_notify_event_t*>(message)->window != owner_) break;
        owner_ = XCB_WINDOW_NONE;
        check_.start();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // The selection's owner, and its end in the event stream.
  void watch_owner() {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection_), nullptr);
    owner_ = reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    if (owner_ == XCB_WINDOW_NONE) return;
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, owner_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
  }

  QTimer check_;
  bool available_;
  std::function<void(bool available)> changed_;
  xcb_connection_t* connection_ = nullptr;
  xcb_atom_t manager_ = XCB_ATOM_NONE;
  xcb_atom_t selection_ = XCB_ATOM_NONE;
  xcb_window_t owner_ = XCB_WINDOW_NONE;
};

#else

// Without X11 there is nothing here to watch.
class Trays::AreaWatch {
 public:
  explicit AreaWatch(std::function<void(bool available)>) {}
};

#endif

Trays::Trays(App& app) : app_(app) {}

Trays::~Trays() = default;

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
  area_watch_.reset();
  for (auto& [id, tray] : trays_) {
    delete tray.icon;
    delete tray.menu;
  }
  trays_.clear();
}

void Trays::watch_notification_area(std::function<void(bool available)> changed) {
  if (!area_watch_) area_watch_ = std::make_unique<AreaWatch>(std::move(changed));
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
