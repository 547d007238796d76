// Writes a PNG of the whole X screen (or of one window, given its id): the end-to-end tests keep
// what the real program showed for people to look at. It also prints the picture's mean
// lightness (0 black to 255 white) as "lightness N", so that a test can tell the themes apart.
#include <QGuiApplication>
#include <QImage>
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
  const QImage picture = shot.toImage();
  long long sum = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) sum += picture.pixelColor(x, y).lightness();
  }
  const long long pixels = static_cast<long long>(picture.width()) * picture.height();
  std::cout << "lightness " << (pixels > 0 ? sum / pixels : 0) << std::endl;
  return 0;
}
