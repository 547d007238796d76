// pellora: the program the user starts. It opens the main window, lets the engine load the
// application module (data/app.so beside the program) into it, registers the plug-ins and runs
// the event loop until the window is closed.
#include <QApplication>
#include <QDir>
#include <filesystem>

#include "async/qt/qt_event_loop.h"
#include "engine/project.h"
#include "runner/host_window.h"
#include "runner/start_arguments.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The window closing ends the loop through the host window, after the application is gone.
  QApplication::setQuitOnLastWindowClosed(false);
  // The installed menu entry's name: desktops match the window to its entry and icon by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.pellora.Pellora"));

  pellora::engine::Project project;
  project.dataFolder =
      std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "data";
  project.arguments = pellora::runner::startArguments(argc, argv);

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
