// The system's print dialog (Qt's, on CUPS) as an application shows it, with a printer chosen:
// passes when CUPS offers the printer QUEUE, and writes a picture of the dialog to PICTURE.
// Usage: pellora_print_dialog_picture QUEUE PICTURE (CUPS_SERVER names the CUPS daemon).
#include <QApplication>
#include <QComboBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s QUEUE PICTURE\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  const QString queue = QString::fromLocal8Bit(argv[1]);
  if (!QPrinterInfo::availablePrinterNames().contains(queue)) {
    std::fprintf(stderr, "CUPS does not offer %s; it offers: %s\n", argv[1],
                 qPrintable(QPrinterInfo::availablePrinterNames().join(QStringLiteral(", "))));
    return 1;
  }
  QPrinter printer;
  printer.setPrinterName(queue);
  QPrintDialog dialog(&printer);
  dialog.setWindowTitle(QStringLiteral("Print"));
  dialog.show();
  // With its options open, the dialog shows the label sizes the printer takes.
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    if (button->text().contains(QStringLiteral("Options"))) button->click();
  }
  int status = 1;
  // The dialog fills in the printer's details as it shows: the picture waits for them.
  QTimer::singleShot(1500, &dialog, [&] {
    const auto* printers = dialog.findChild<QComboBox*>();
    if (printers == nullptr || printers->currentText() != queue) {
      std::fprintf(stderr, "the dialog does not show %s\n", argv[1]);
    } else if (dialog.grab().save(QString::fromLocal8Bit(argv[2]))) {
      status = 0;
    }
    app.quit();
  });
  app.exec();
  return status;
}
