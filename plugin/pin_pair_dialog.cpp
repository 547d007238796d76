#include "plugin/pin_pair_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QWidget>
#include <ostream>
#include <utility>

namespace kelvaro {

namespace {

// The window open now. Process-wide, as there is one window at a time; UI thread only.
QWidget* openWindow = nullptr;

// The font of the text control: Arial's metrics, which Liberation Sans shares, 36 pixels high,
// normal weight, a plain sans-serif.
QFont PinFont() {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(36);
  font.setWeight(QFont::Normal);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// One PIN window: it calls its finishing function once, with whether OK was pressed, when it
// closes.
class PinWindow final : public QWidget {
 public:
  PinWindow() {
    setWindowTitle(QStringLiteral("PIN"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(450, 260);
    move(150, 150);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Light));
    setPalette(colours);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(50, 100, 320, 40);
    ok->setFlat(true);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, this, [this] {
      accepted_ = true;
      close();
    });
  }

  void SetFinished(std::function<void(bool ok)> finished) { finished_ = std::move(finished); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (openWindow == this) openWindow = nullptr;
    if (finished_) {
      auto finished = std::move(finished_);
      finished_ = nullptr;
      finished(accepted_);
    }
    event->accept();
  }

 private:
  std::function<void(bool ok)> finished_;
  bool accepted_ = false;
};

// Whether a window can be opened now; if not, says why on `log`.
bool CanOpen(std::ostream& log) {
  if (openWindow != nullptr) {
    // The one window is open: the second question gets no window.
    log << "PinPairDialog: Failed to register window class" << std::endl;
    return false;
  }
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    log << "PinPairDialog: Failed to create window" << std::endl;
    return false;
  }
  return true;
}

void Show(QWidget* window) {
  openWindow = window;
  window->show();
  window->activateWindow();
}

}  // namespace

PinPairDialog::PinPairDialog(std::ostream& log) : log_(&log) {}

QWidget* PinPairDialog::OpenWindow() {
  return openWindow;
}

void PinPairDialog::GetPin(std::function<void(std::string pin)> done) {
  if (!CanOpen(*log_)) {
    done({});
    return;
  }
  auto* window = new PinWindow();
  auto* edit = new QLineEdit(window);
  edit->setObjectName(QStringLiteral("pin"));
  edit->setAccessibleName(QStringLiteral("PIN"));
  edit->setGeometry(50, 40, 320, 40);
  edit->setFont(PinFont());
  edit->setMaxLength(kMaxPinLength);
  edit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
  window->SetFinished([edit, done = std::move(done)](bool ok) {
    // Closing the window without OK answers no PIN.
    done(ok ? edit->text().left(kMaxPinLength).toStdString() : std::string());
  });
  Show(window);
  edit->setFocus();
}

void PinPairDialog::ConfirmPin(const std::string& pin, std::function<void(bool accepted)> done) {
  if (!CanOpen(*log_)) {
    done(false);
    return;
  }
  auto* window = new PinWindow();
  auto* text = new QLabel(window);
  text->setObjectName(QStringLiteral("pin"));
  text->setGeometry(50, 20, 320, 40);
  text->setFont(PinFont());
  // Too long a PIN is shortened in the middle, keeping both ends in view.
  text->setText(text->fontMetrics().elidedText(QString::fromStdString(pin), Qt::ElideMiddle, 320));
  text->setAccessibleName(QString::fromStdString(pin));
  window->SetFinished([done = std::move(done)](bool ok) { done(ok); });
  Show(window);
}

}  // namespace kelvaro
