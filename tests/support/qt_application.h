#pragma once

#include <QCoreApplication>
#include <QtGlobal>

namespace pellora::test_support {

// Makes the process's one Qt application object, as an `App` (QCoreApplication, or
// QGuiApplication for fonts, pictures and PDFs, or QApplication for widgets), unless one exists.
// It stays until the process ends, as Qt expects of it. Windows go to the offscreen platform, so
// tests never need a display.
template <typename App = QCoreApplication>
void useQtApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  static int argc = 1;
  static char name[] = "pellora-tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  new App(argc, argv);
}

}  // namespace pellora::test_support
