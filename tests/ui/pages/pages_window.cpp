// The three pages in a real window on the program's Qt loop, with the real file dialog and a
// virtual Low Energy printer, for a run driven from outside (tests/ui/pages/drive_pages_window.sh).
// It writes, into the folder given as its one argument:
// - label.pdf: the file for the driver to add, before the window shows;
// - controls.txt: one line per visible named control, "name<TAB>x<TAB>y<TAB>enabled" (centre in
//   screen coordinates, names as assistive technology reads them), rewritten after every change;
// - state.txt: "pages=N found=N copies=N printing=0|1 printed=N match=0|1";
// - step-*.png: the window after each finished step, and printed-*.png, preview-*.png.
#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QFileDialog>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/services/file_dialog/qt_file_picker.h"
#include "app/ui/pages/print_page.h"
#include "app/ui/pages/printer_page.h"
#include "app/ui/pages/settings_page.h"
#include "async/qt/qt_event_loop.h"
#include "async/spawn.h"
#include "sim/rig/virtual_bluetooth.h"

namespace fs = std::filesystem;
using namespace pellora;

namespace {

QImage picture(const MonoBitmap& bitmap) {
  QImage image(bitmap.width(), bitmap.height(), QImage::Format_Grayscale8);
  for (int y = 0; y < bitmap.height(); ++y) {
    for (int x = 0; x < bitmap.width(); ++x) {
      image.setPixel(x, y, bitmap.printed(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    }
  }
  return image;
}

// The printed label shows exactly the page's dots (the row is padded to whole bytes).
bool sameDots(const MonoBitmap& page, const MonoBitmap& printed) {
  if (printed.height() != page.height() || printed.width() != (page.width() + 7) / 8 * 8)
    return false;
  for (int y = 0; y < page.height(); ++y) {
    for (int x = 0; x < printed.width(); ++x) {
      if (printed.printed(x, y) != (x < page.width() && page.printed(x, y))) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::cerr << "Usage: pellora_pages_window OUT_FOLDER\n";
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out / "data");
  {
    // The file the driver adds: one 100 × 150 mm page with a block and a bar.
    QPdfWriter writer(QString::fromStdString((out / "label.pdf").string()));
    writer.setPageSize(QPageSize(QSizeF(100, 150), QPageSize::Millimeter));
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.fillRect(40, 40, 200, 80, Qt::black);
    painter.fillRect(40, 200, 20, 150, Qt::black);
  }
  QtEventLoop loop;
  FixedAppDataFolder folder(out / "data");
  QWidget window;
  window.setWindowTitle("Pellora pages");
  window.resize(1100, 760);
  QtFilePicker picker(loop, &window);
  sim::VirtualBluetooth bluetooth(loop);
  const PrinterDevice printer = bluetooth.addPrinter(PrinterProfile::munbyn);
  LabelController controller(loop, folder, picker, bluetooth.lowEnergy());

  auto* stack = new QStackedWidget;
  ui::PageActions actions;
  actions.go = [stack](int index) { stack->setCurrentIndex(index); };
  actions.printWithChecks = [&] { spawn(loop, controller.printLabels()); };
  stack->addWidget(new ui::PrintPage(controller, loop, actions));
  stack->addWidget(new ui::PrinterPage(controller, loop));
  stack->addWidget(new ui::SettingsPage(controller, loop, [stack] { stack->setCurrentIndex(0); }));
  auto* navigation = new QHBoxLayout;
  int index = 0;
  for (const char* name : {"Print", "Printer", "Settings"}) {
    auto* button = new QPushButton(name);
    button->setAccessibleName(QString("Go to %1").arg(name));
    QObject::connect(button, &QPushButton::clicked, stack,
                     [stack, index] { stack->setCurrentIndex(index); });
    navigation->addWidget(button);
    ++index;
  }
  navigation->addStretch(1);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  column->addLayout(navigation);
  column->addWidget(stack, 1);

  int step = 0;
  std::string lastState;
  const auto report = [&] {
    std::ofstream controls(out / "controls.tmp");
    for (QWidget* widget : window.findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      // The name assistive technology reads: the accessible name, else the button's text.
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
      const QString name = accessible != nullptr ? accessible->text(QAccessible::Name) : QString();
      // Texts are not controls.
      if (name.isEmpty() || accessible->role() == QAccessible::StaticText) continue;
      const QPoint centre = widget->mapToGlobal(widget->rect().center());
      controls << name.toStdString() << '\t' << centre.x() << '\t' << centre.y() << '\t'
               << (widget->isEnabled() ? 1 : 0) << '\n';
    }
    controls.close();
    fs::rename(out / "controls.tmp", out / "controls.txt");
    const auto& printed = bluetooth.printed(printer);
    bool match = !printed.empty();
    std::size_t n = 0;
    for (const sim::PrintedLabel& label : printed) {
      const auto& pages = controller.pages();
      match = match && !pages.empty() && sameDots(pages[n % pages.size()].bitmap, label.bitmap());
      ++n;
    }
    const std::string state = "pages=" + std::to_string(controller.pages().size()) +
                              " found=" + std::to_string(controller.found().size()) +
                              " copies=" + std::to_string(controller.copies()) +
                              " printing=" + std::to_string(controller.printing() ? 1 : 0) +
                              " printed=" + std::to_string(printed.size()) +
                              " match=" + std::to_string(match ? 1 : 0) +
                              " page=" + std::to_string(stack->currentIndex());
    if (state != lastState) {
      lastState = state;
      window.grab().save(
          QString::fromStdString((out / ("step-" + std::to_string(++step) + ".png")).string()));
      for (std::size_t i = 0; i < printed.size(); ++i) {
        picture(printed[i].bitmap())
            .save(QString::fromStdString(
                (out / ("printed-" + std::to_string(i + 1) + ".png")).string()));
      }
      for (std::size_t i = 0; i < controller.pages().size(); ++i) {
        const auto& preview = controller.pages()[i].preview;
        QImage image;
        image.loadFromData(preview.data(), static_cast<int>(preview.size()), "PNG");
        image.save(
            QString::fromStdString((out / ("preview-" + std::to_string(i + 1) + ".png")).string()));
      }
    }
    std::ofstream(out / "state.tmp") << state << '\n';
    fs::rename(out / "state.tmp", out / "state.txt");
  };
  // After every change and page switch, once the layout has settled.
  const auto later = [&] { QTimer::singleShot(50, &window, report); };
  const Subscription reporting = controller.addListener(later);
  QObject::connect(stack, &QStackedWidget::currentChanged, &window, later);
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, &window, report);
  ticker.start(500);

  window.show();
  later();
  return app.exec();
}
