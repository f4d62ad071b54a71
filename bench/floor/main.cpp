// The floor of the start-time and memory benchmarks: one address in one bare
// web view of 1280x820 with a persistent profile under $XDG_DATA_HOME, and
// nothing else. It reads the same environment as the program
// (QTWEBENGINE_CHROMIUM_FLAGS, QTWEBENGINE_REMOTE_DEBUGGING, ...).
//   mirelkin_floor URL
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  // The engine refuses to run its sandbox as root.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  // Qt sees no argument but the program's name, like the program.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);

  QString data = qEnvironmentVariable("XDG_DATA_HOME");
  if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
  const QString folder = data + QStringLiteral("/mirelkin-floor");
  QWebEngineProfile profile(QStringLiteral("mirelkin-floor"));
  profile.setPersistentStoragePath(folder);
  profile.setCachePath(folder + QStringLiteral("/cache"));

  QWebEngineView view;
  // The page goes before the profile: it is the view's child.
  auto* page = new QWebEnginePage(&profile, &view);
  view.setPage(page);
  view.resize(1280, 820);
  view.setUrl(QUrl::fromUserInput(QString::fromLocal8Bit(argv[1])));
  view.show();
  return QApplication::exec();
}
