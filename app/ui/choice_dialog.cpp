#include "app/ui/choice_dialog.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/controller/label_controller.h"
#include "app/ui/frame/accent_button.h"
#include "app/ui/frame/accessibility.h"
#include "app/ui/theme.h"
#include "async/completer.h"

namespace pellora::ui {
namespace {

constexpr int kMaxWidth = 368;
constexpr int kMaxHeight = 756;

// The dialog's card: title, message and the button row.
class DialogPanel final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, palette().color(QPalette::Window));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(path);
  }
};

// The dialog: a layer over the whole window that dims it and takes every press, with the panel
// in its middle. It is modal: while it is open everything else in the window is disabled (no
// press, key, shortcut, drop or assistive-technology action reaches it), so the keyboard focus
// stays on its buttons. Escape or a press on the dimmed part closes it without an answer, Enter
// presses the focused button, or the primary one.
class ChoiceOverlay final : public QWidget {
 public:
  ChoiceOverlay(QWidget* window, const QString& title, const QString& message,
                const std::vector<ChoiceButton>& buttons,
                std::function<void(std::optional<std::size_t>)> done)
      : QWidget(window), done_(std::move(done)), panel_(new DialogPanel(this)) {
    setObjectName(kObjectName);
    setAttribute(Qt::WA_DeleteOnClose);
    // Tab goes round the buttons only; the layer itself takes the focus only when it has none.
    setFocusPolicy(buttons.empty() ? Qt::StrongFocus : Qt::NoFocus);
    markAccessibleDialog(this);
    setAccessibleName(title);
    setAccessibleDescription(message);

    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    auto* heading = new HeadingLabel(title);
    heading->setFont(typeFont(TypeStyle::subtitle, font()));
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto* body = new QLabel(message);
    body->setFont(typeFont(TypeStyle::body, font()));
    body->setWordWrap(true);
    column->addWidget(body);
    column->addSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QPushButton* first = nullptr;
    for (const std::size_t index : choiceOrder(buttons)) {
      const ChoiceButton& choice = buttons[index];
      // The primary choice is the filled accent button, painted from the palette so that it
      // follows a theme change while the question is open.
      QPushButton* button =
          choice.primary ? new frame::AccentButton(choice.label) : new QPushButton(choice.label);
      button->setAccessibleName(choice.label);
      button->setMinimumHeight(32);
      // Enter presses the focused button.
      button->setAutoDefault(true);
      if (choice.primary) {
        button->setDefault(true);
        button->setProperty("pelloraAccent", true);
        if (!default_) default_ = button;
      }
      connect(button, &QPushButton::clicked, this, [this, index] { finish(index); });
      row->addWidget(button, 1);
      if (!first) first = button;
    }
    column->addLayout(row);

    setGeometry(window->rect());
    window->installEventFilter(this);
    layoutPanel();

    // The fade-in.
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.0);
    setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", this);
    fade->setDuration(167);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);

    blockWindow(window);
    show();
    raise();
    if (first) {
      first->setFocus(Qt::PopupFocusReason);
    } else {
      setFocus(Qt::PopupFocusReason);
    }
  }

  ~ChoiceOverlay() override {
    // A dialog torn down with its window (or the application) still gives its answer.
    finishWith(std::nullopt);
    unblockWindow();
  }

  void finish(std::optional<std::size_t> answer) {
    // Answered: no longer the open question, even before it is deleted.
    setObjectName(QString());
    unblockWindow();
    finishWith(answer);
    close();
  }

  static inline const QString kObjectName = QStringLiteral("pelloraChoiceDialog");

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, isDarkPalette(palette()) ? 120 : 80));
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (!panel_->geometry().contains(event->position().toPoint())) {
      finish(std::nullopt);
      return;
    }
    event->accept();
  }

  bool event(QEvent* event) override {
    // No shortcut of the window behind fires while the question is open.
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();
      return true;
    }
    return QWidget::event(event);
  }

  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Escape:
        finish(std::nullopt);
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (default_) default_->click();
        return;
      default:
        // Every other key ends here: nothing behind the question hears it.
        event->accept();
        return;
    }
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
      setGeometry(parentWidget()->rect());
      layoutPanel();
    }
    return QWidget::eventFilter(watched, event);
  }

 private:
  void finishWith(std::optional<std::size_t> answer) {
    if (auto done = std::exchange(done_, {})) done(answer);
  }

  // Disables everything else in the window, remembering what was enabled and where the focus
  // was.
  void blockWindow(QWidget* window) {
    focusBefore_ = QApplication::focusWidget();
    for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      if (child == this || child->isWindow() || !child->isEnabled()) continue;
      child->setEnabled(false);
      blocked_.emplace_back(child);
    }
  }

  // Gives the window back as it was, the focus where it was.
  void unblockWindow() {
    for (const QPointer<QWidget>& child : std::exchange(blocked_, {})) {
      if (child) child->setEnabled(true);
    }
    if (QWidget* before = focusBefore_.data();
        before && before->isEnabled() && before->isVisible()) {
      before->setFocus(Qt::OtherFocusReason);
    }
    focusBefore_.clear();
  }

  void layoutPanel() {
    const int width = std::min(kMaxWidth, std::max(0, this->width() - 32));
    panel_->setFixedWidth(width);
    const int height = std::min({kMaxHeight,
                                 panel_->heightForWidth(width) > 0 ? panel_->heightForWidth(width)
                                                                   : panel_->sizeHint().height(),
                                 std::max(0, this->height() - 32)});
    panel_->setFixedHeight(height);
    panel_->move((this->width() - width) / 2, (this->height() - height) / 2);
  }

  std::function<void(std::optional<std::size_t>)> done_;
  DialogPanel* panel_;
  QPushButton* default_ = nullptr;
  std::vector<QPointer<QWidget>> blocked_;
  QPointer<QWidget> focusBefore_;
};

}  // namespace

std::vector<std::size_t> choiceOrder(const std::vector<ChoiceButton>& buttons) {
  std::vector<std::size_t> order;
  order.reserve(buttons.size());
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i].primary) order.push_back(i);
  }
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (!buttons[i].primary && !buttons[i].cancel) order.push_back(i);
  }
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (!buttons[i].primary && buttons[i].cancel) order.push_back(i);
  }
  return order;
}

Task<std::optional<std::size_t>> askChoiceIndex(EventLoop& loop, QWidget* context, QString title,
                                                QString message,
                                                std::vector<ChoiceButton> buttons) {
  Completer<std::optional<std::size_t>> answer(loop);
  QWidget* window = context ? context->window() : nullptr;
  if (!window) co_return std::nullopt;
  // One question at a time: a second one, asked while the first is open, is not asked.
  if (openChoiceDialog(window)) co_return std::nullopt;
  new ChoiceOverlay(
      window, title, message, buttons,
      [answer](std::optional<std::size_t> pressed) mutable { answer.complete(pressed); });
  co_return co_await answer;
}

Task<void> printWithChecks(EventLoop& loop, QWidget* context, LabelController& controller) {
  if (controller.interrupted()) {
    // "Go back" (cancel, value false) and "Send selected labels" (primary, value true): only the
    // second prints.
    std::vector<ChoiceButton> buttons(2);
    buttons[0].label = QString::fromUtf8("Go back");
    buttons[0].cancel = true;
    buttons[1].label = QString::fromUtf8("Send selected labels");
    buttons[1].primary = true;
    const std::optional<std::size_t> pressed = co_await askChoiceIndex(
        loop, context, QString::fromUtf8("Check the paper first"),
        QString::fromUtf8("The previous job may have printed some labels. Continuing sends the "
                          "entire selected batch again."),
        std::move(buttons));
    if (pressed != std::optional<std::size_t>(1)) co_return;
  }
  co_await controller.printLabels();
}

QWidget* openChoiceDialog(QWidget* window) {
  return window ? window->findChild<QWidget*>(ChoiceOverlay::kObjectName) : nullptr;
}

}  // namespace pellora::ui
