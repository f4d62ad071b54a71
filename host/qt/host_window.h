#pragma once

// The program's windows, by label: one plain widget each, whose child
// widgets are the web views. Main thread.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <QPointer>
#include <QWidget>

#include "host/app.h"
#include "host/qt/qt_app.h"

class QCloseEvent;
class QWindow;

namespace mirelkin::host::qt {

// Takes a window's label, what happened to it and, for a close request, the
// event to accept or ignore (null otherwise). Main thread.
using WindowEventSink = std::function<void(const std::string& label, WindowEvent::Kind, QCloseEvent*)>;

class HostWindow : public QWidget {
 public:
  HostWindow(std::string label, const WindowEventSink& events) : label_(std::move(label)), events_(events) {}
  const std::string& label() const { return label_; }

  // Makes the native window and from then on reports a new scale factor
  // when the window goes to a screen with another one, whichever native
  // window Qt has made for it by then.
  void watch_screens();

  // Made hidden with no notification area to bring it back from: minimised
  // once the setup hook has made its views.
  bool minimise_when_set_up = false;
  // Minimised by the host in place of hiding, for want of a notification
  // area, and not restored since: hidden once one appears.
  bool minimised_for_hiding = false;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void follow_native_window();
  void screen_changed();

  std::string label_;
  const WindowEventSink& events_;
  // The native window whose screen is watched.
  QPointer<QWindow> watched_;
  // The scale factor last reported, so that a new screen reports only a change.
  double last_ratio_ = 0;
};

// The text of the error for a label no window has.
std::string no_window(std::string_view label);

// A window's inner size in physical pixels: its logical size times its
// scale factor, rounded.
PhysicalSize physical_inner_size(const QWidget& window);

// A hidden window comes back through the tray; on a desktop with no
// notification area there is none, so the window is minimised instead and
// the user is never left with a program that cannot be seen.
void hide_or_minimise(HostWindow& window);

class Windows {
 public:
  // `config` gives the icon of every window; `events` hears every window's
  // events. Both outlive this.
  Windows(const HostConfig& config, WindowEventSink events) : config_(config), events_(std::move(events)) {}

  // Makes the window `spec` describes; refused when the label is in use.
  Status build(const WindowSpec& spec);
  // Whether a window has `label`.
  bool contains(std::string_view label) const { return windows_.contains(label); }
  // The window with `label`, or null.
  HostWindow* find(std::string_view label);

  // Runs `op` on the window with `label`, or gives the error that there is none.
  template <class F>
  Status with(std::string_view label, F&& op) {
    auto* window = find(label);
    if (!window) return std::unexpected(no_window(label));
    op(*window);
    return {};
  }

  // Forgets the window and deletes it once control is back in the event
  // loop (it may be closing from inside its own event).
  void remove(std::string_view label);
  // Minimises the windows that were made hidden with no notification area,
  // now that their views exist.
  void minimise_those_set_up();
  // A notification area appeared (`available`) or went away. When one
  // appears, the windows minimised in place of hiding and not restored
  // since are hidden, as they would have been with it; when it goes, the
  // hidden windows are minimised, so that they can still be brought back.
  void notification_area_changed(bool available);
  // Deletes every window at once (teardown).
  void delete_all();

 private:
  const HostConfig& config_;
  WindowEventSink events_;
  std::map<std::string, QPointer<HostWindow>, std::less<>> windows_;
  bool set_up_ = false;
};

}  // namespace mirelkin::host::qt
