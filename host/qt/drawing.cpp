#include "host/qt/drawing.h"

#include <QByteArray>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

#include "platform/display.h"

namespace mirelkin::host::qt {

namespace {

// The platform Qt will pick: its own choice by the environment, as the
// application object makes it.
bool platform_is_x11() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty()) return platform.startsWith("xcb");
  if (qgetenv("XDG_SESSION_TYPE") == "wayland") return false;
  return qEnvironmentVariableIsSet("DISPLAY");
}

}  // namespace

void choose_drawing() {
  for (const char* chosen : {"QT_XCB_GL_INTEGRATION", "QT_QUICK_BACKEND", "QSG_RHI_BACKEND", "QT_OPENGL"}) {
    if (qEnvironmentVariableIsSet(chosen)) return;
  }
  if (!platform_is_x11() || platform::display_gl_path() != platform::GlPath::software) return;
  // In the environment too, so that the engine's helper processes find the
  // choice whole: GL integration off with a GL scene graph would draw
  // nothing. The programs started for the user never see it: the opener
  // gives them the environment the program was started with.
  qputenv("QT_XCB_GL_INTEGRATION", "none");
  qputenv("QT_QUICK_BACKEND", "software");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

}  // namespace mirelkin::host::qt
