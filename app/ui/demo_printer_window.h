#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QStackedWidget;

namespace pellora::ui {

// One label as it came out of a virtual printer.
struct DemoLabel {
  // The printed dots, black on white.
  QImage image;
  // The printer's model as the user knows it, e.g. "MUNBYN ITPP130B".
  QString model;
  // When it was printed.
  QDateTime time;
  // Its number on that printer, counted from 1 (the number in its file name).
  int number = 0;
};

// The demo's second window: what the virtual printers printed, newest on top, each label as a
// card with its picture, model, label number and time. A plain list underneath, so keyboards
// and screen readers walk it like any other list; it follows the application's theme.
class DemoPrinterWindow final : public QWidget {
 public:
  static inline const QString kTitle = QStringLiteral("Demo printer");
  // The list keeps this many labels; older ones stay only in the demo folder.
  static constexpr int kKept = 200;

  // `folder` is where the demo saves the labels as files, shown to the user.
  explicit DemoPrinterWindow(const QString& folder, QWidget* parent = nullptr);

  void addLabel(const DemoLabel& label);

  // The list of labels, newest first (for placement checks and tests).
  QListWidget* list() const { return list_; }
  int count() const;

  // Puts the window beside `main` (right, else left) when the screen has room for it there;
  // otherwise leaves the place to the window system.
  void placeBeside(const QWidget& main);

  // The name a screen reader reads for a label.
  static QString accessibleText(const DemoLabel& label);

 private:
  QLabel* intro_;
  QStackedWidget* stack_;
  QLabel* empty_;
  QListWidget* list_;
};

}  // namespace pellora::ui
