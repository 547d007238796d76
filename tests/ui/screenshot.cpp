// Writes a PNG of the whole X screen (or of one window, given its id): the end-to-end tests keep
// what the real program showed for people to look at.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: pellora_screenshot OUT.png [WINDOW-ID]\n";
    return 2;
  }
  QGuiApplication application(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1;
  const WId window = argc > 2 ? static_cast<WId>(std::stoull(argv[2])) : 0;
  const QPixmap shot = screen->grabWindow(window);
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::cerr << "pellora_screenshot: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
