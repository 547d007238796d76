// The start-up time's baseline: a bare Qt Widgets window titled "Pellora" of the same size,
// which ends on a press. bench/startup_time.sh measures it beside the real program, so the
// machine's own share of the figure shows.
#include <QApplication>
#include <QWidget>

namespace {

class Window final : public QWidget {
 protected:
  void mousePressEvent(QMouseEvent*) override { QApplication::quit(); }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  Window window;
  window.setWindowTitle(QStringLiteral("Pellora"));
  window.setGeometry(10, 10, 1280, 720);
  window.show();
  return QApplication::exec();
}
