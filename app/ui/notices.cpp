/*
 * Paints the message bars for the top of a page and keeps them in step with the controller.
 * Notices registers a listener when it is built and removes it when destroyed; in between, each
 * reported change runs refresh(), which copies the error and status texts into two NoticeBar
 * children and hides a bar that has nothing to say. Closing the error bar goes the other way: the
 * click only asks the controller to clear its error, and the bar goes when a refresh finds none.
 * The controller is held by reference, so it must outlive the widget.
 */
#include "app/ui/notices.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/icons.h"
#include "app/ui/theme.h"

namespace pellora::ui {
namespace {

QString fromStd(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The labels start without a parent and become children of the bar when the layouts take them. An
// empty onClose leaves close_ null, which applyStyle() has to allow for.
NoticeBar::NoticeBar(Severity severity, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      severity_(severity),
      symbol_(new QLabel),
      title_(new QLabel),
      text_(new QLabel) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 8, 12);
  row->setSpacing(12);
  symbol_->setFixedSize(16, 16);
  row->addWidget(symbol_, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(2);
  texts->addWidget(title_);
  texts->addWidget(text_);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addLayout(texts, 1);
  if (onClose) {
    close_ = new QToolButton;
    close_->setAutoRaise(true);
    close_->setAccessibleName(QStringLiteral("Close"));
    close_->setToolTip(QStringLiteral("Close"));
    close_->setFixedSize(32, 32);
    row->addWidget(close_, 0, Qt::AlignTop);
    connect(close_, &QToolButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });
  }
  // The accessible name carries only the severity; setContent() puts the title and text in the
  // description.
  setAccessibleName(severity == Severity::error ? QStringLiteral("Error")
                                                : QStringLiteral("Information"));
  applyStyle();
}

// Unchanged text is left alone, so a refresh that brings the same words does not disturb a
// selection made with the mouse.
void NoticeBar::setContent(const QString& title, const QString& text) {
  if (title_->text() != title) title_->setText(title);
  if (text_->text() != text) text_->setText(text);
  setAccessibleDescription(title + QStringLiteral(": ") + text);
}

QString NoticeBar::title() const {
  return title_->text();
}
QString NoticeBar::text() const {
  return text_->text();
}

void NoticeBar::paintEvent(QPaintEvent*) {
  const DesktopTheme& theme = themeFor(palette());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // A 1-pixel pen is centred on its path, so the path is inset by half a pixel: a bar 200 wide is
  // outlined from 0.5 to 199.5 and the border fills whole pixels.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  painter.fillPath(path,
                   severity_ == Severity::error ? theme.errorBackground : theme.infoBackground);
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.drawPath(path);
}

void NoticeBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) applyStyle();
}

void NoticeBar::applyStyle() {
  const DesktopTheme& theme = themeFor(palette());
  const bool error = severity_ == Severity::error;
  // The colour is baked into the pixmap, so a palette change needs a new one.
  symbol_->setPixmap(glyphIcon(error ? glyph::error : glyph::info,
                               error ? theme.errorSymbol : theme.infoSymbol, 16)
                         .pixmap(QSize(16, 16), devicePixelRatioF()));
  title_->setFont(typeFont(TypeStyle::bodyStrong, font()));
  text_->setFont(typeFont(TypeStyle::body, font()));
  if (close_) {
    close_->setIcon(glyphIcon(glyph::chromeClose, palette().color(QPalette::Text), 12));
    close_->setIconSize(QSize(12, 12));
  }
}

Notices::Notices(LabelController& controller, bool messages, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      messages_(messages),
      error_(new NoticeBar(NoticeBar::Severity::error, [this] { controller_.clearError(); })),
      status_(new NoticeBar(NoticeBar::Severity::information, {})) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(error_);
  column->addWidget(status_);
  // Registered only after both bars exist, because refresh() uses them. The direct call that
  // follows picks up an error or status that was set before this widget listened.
  listener_ = controller_.addListener([this] { refresh(); });
  refresh();
}

Notices::~Notices() {
  // The listener captures this and must not be called once the widget is gone.
  controller_.removeListener(listener_);
}

void Notices::refresh() {
  const auto& error = controller_.errorText();
  if (error) error_->setContent(QStringLiteral("Something went wrong"), fromStd(*error));
  error_->setVisible(error.has_value());

  const auto& status = controller_.statusText();
  // Without messages_ a status text is ignored, and an error alone decides whether the widget
  // shows.
  const bool showStatus = messages_ && status.has_value();
  if (showStatus) {
    status_->setContent(
        controller_.printing() ? QStringLiteral("Printing") : QStringLiteral("Note"),
        fromStd(*status));
  }
  status_->setVisible(showStatus);
  // A widget without a parent would open as a window of its own when shown: until it is put in a
  // page, only hiding is passed on (a page shows its children when it takes them).
  const bool any = error.has_value() || showStatus;
  // Hiding is explicit, so a page shown later leaves an empty widget hidden until a refresh finds
  // something to show.
  if (parentWidget() || !any) setVisible(any);
}

}  // namespace pellora::ui
