#include "host/qt/host_window.h"

#include <cmath>

#include <QCloseEvent>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include "host/qt/convert.h"

namespace mirelkin::host::qt {

void HostWindow::watch_screens() {
  winId();
  last_ratio_ = devicePixelRatioF();
  follow_native_window();
}

bool HostWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::WinIdChange) follow_native_window();
  return handled;
}

// Qt makes the native window anew, with a new QWindow, when the first web
// view arrives while drawing through GL (and on a move to another X
// screen); the old one goes with its connections.
void HostWindow::follow_native_window() {
  QWindow* handle = windowHandle();
  if (handle == watched_) return;
  watched_ = handle;
  if (!handle) return;
  QObject::connect(handle, &QWindow::screenChanged, this, [this] { screen_changed(); });
  // The new one may be on another screen already. Asked once control is
  // back in the event loop: this runs while a view is being added.
  QTimer::singleShot(0, this, [this] { screen_changed(); });
}

void HostWindow::screen_changed() {
  const double ratio = devicePixelRatioF();
  if (ratio == last_ratio_) return;
  last_ratio_ = ratio;
  events_(label_, WindowEvent::Kind::scale_factor_changed, nullptr);
}

void HostWindow::closeEvent(QCloseEvent* event) {
  events_(label_, WindowEvent::Kind::close_requested, event);
}

void HostWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  events_(label_, WindowEvent::Kind::resized, nullptr);
}

void HostWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  events_(label_, WindowEvent::Kind::moved, nullptr);
}

void HostWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && !isMinimized()) minimised_for_hiding = false;
  if (event->type() == QEvent::ActivationChange) {
    events_(label_, isActiveWindow() ? WindowEvent::Kind::focused : WindowEvent::Kind::other, nullptr);
  }
}

std::string no_window(std::string_view label) { return "window " + std::string(label) + " not found"; }

PhysicalSize physical_inner_size(const QWidget& window) {
  const double ratio = window.devicePixelRatioF();
  return PhysicalSize{static_cast<std::uint32_t>(std::lround(window.width() * ratio)),
                      static_cast<std::uint32_t>(std::lround(window.height() * ratio))};
}

void hide_or_minimise(HostWindow& window) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    window.minimised_for_hiding = false;
    window.hide();
  } else {
    window.showMinimized();
    window.minimised_for_hiding = true;
  }
}

Status Windows::build(const WindowSpec& spec) {
  if (windows_.contains(spec.label)) return std::unexpected("window " + spec.label + " already exists");
  auto* window = new HostWindow(spec.label, events_);
  window->setWindowTitle(qstr(spec.title));
  window->setMinimumSize(size_of(spec.min_inner_size));
  window->resize(size_of(spec.inner_size));
  if (config_.window_icon) {
    const QImage icon = image_of(*config_.window_icon);
    if (!icon.isNull()) window->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  }
  // The native window exists from here on, so its screen can be watched
  // while the window is still hidden.
  window->watch_screens();
  windows_.emplace(spec.label, window);
  if (spec.visible) {
    window->show();
  } else if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Not yet: the first web view makes Qt create the native window anew
    // (for the engine's drawing), which would bring it back unminimised.
    window->minimise_when_set_up = true;
  }
  return {};
}

HostWindow* Windows::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.data();
}

void Windows::remove(std::string_view label) {
  if (auto it = windows_.find(label); it != windows_.end()) {
    it->second->deleteLater();
    windows_.erase(it);
  }
}

void Windows::minimise_those_set_up() {
  set_up_ = true;
  for (auto& [label, window] : windows_) {
    if (window && window->minimise_when_set_up) {
      window->minimise_when_set_up = false;
      hide_or_minimise(*window);
    }
  }
}

void Windows::notification_area_changed(bool available) {
  for (auto& [label, window] : windows_) {
    if (!window) continue;
    if (available) {
      if (window->minimised_for_hiding && window->isMinimized()) hide_or_minimise(*window);
    } else if (!window->isVisible()) {
      // Before the views exist a minimised window would come back
      // unminimised (see build).
      if (set_up_) {
        hide_or_minimise(*window);
      } else {
        window->minimise_when_set_up = true;
      }
    }
  }
}

void Windows::delete_all() {
  for (auto& [label, window] : windows_) delete window;
  windows_.clear();
}

}  // namespace mirelkin::host::qt
