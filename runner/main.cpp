// pellora: the program the user starts. It opens the main window, lets the engine load the
// application module (data/app.so beside the program) into it, registers the plug-ins and runs
// the event loop until the window is closed.
#include <QApplication>
#include <QDir>
#include <filesystem>
#include <string>
#include <vector>

#include "async/qt/qt_event_loop.h"
#include "engine/project.h"
#include "runner/host_window.h"
#include "runner/start_arguments.h"

int main(int argc, char** argv) {
  // The application's arguments, every one as given: taken before Qt sees the command line.
  std::vector<std::string> arguments = pellora::runner::startArguments(argc, argv);
  // Qt gets the program name only, so that arguments such as "-reverse", "-style" or
  // "-platform" never change the window; Qt is set up through its environment variables
  // (QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY, QT_SCALE_FACTOR, ...) as usual.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  // The window closing ends the loop through the host window, after the application is gone.
  QApplication::setQuitOnLastWindowClosed(false);
  // The installed menu entry's name: desktops match the window to its entry and icon by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.pellora.Pellora"));

  pellora::engine::Project project;
  project.dataFolder =
      std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "data";
  project.arguments = std::move(arguments);

  int status = 0;
  {
    pellora::QtEventLoop loop;
    pellora::runner::HostWindow window(loop, project);
    if (!window.create(QStringLiteral("Pellora"), QPoint(10, 10), QSize(1280, 720))) return 1;
    window.setQuitOnClose(true);
    status = QApplication::exec();
  }
  return status;
}
