/*
 * Stands in for a system title bar: it moves the window by dragging, maximizes or restores it on a
 * double-click, and offers minimize, maximize and close buttons. The buttons act on whichever
 * window they are in and watch its state through an event filter. A click on maximize does not
 * itself change the glyph; the state event that follows does. The glyph so stays right when the
 * state changes by a double-click or through the window system.
 */
#include "app/ui/title_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "app/ui/frame/styles.h"
#include "app/ui/icons/icons.h"
#include "app/ui/theme.h"

namespace pellora::ui {

CaptionButton::CaptionButton(char16_t glyph, const QString& name, bool close, QWidget* parent)
    : QAbstractButton(parent), glyph_(glyph), close_(close) {
  setAccessibleName(name);
  setToolTip(name);
  // Reachable with the Tab key, while a mouse click leaves the focus where it was.
  setFocusPolicy(Qt::TabFocus);
  setFixedSize(46, 32);
  // Drawn again when the pointer comes or goes: the hover fill follows underMouse().
  setAttribute(Qt::WA_Hover);
}

void CaptionButton::setGlyph(char16_t glyph, const QString& name) {
  glyph_ = glyph;
  setAccessibleName(name);
  setToolTip(name);
  update();
}

void CaptionButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& p = palette();
  const DesktopTheme& theme = themeFor(p);
  QColor ink = p.color(QPalette::Text);
  if (underMouse() || isDown()) {
    if (close_) {
      painter.fillRect(rect(), isDown() ? theme.closeHover.lighter(115) : theme.closeHover);
      ink = Qt::white;
    } else {
      QColor fill = p.color(QPalette::Text);
      // The pressed fill is fainter than the hover fill, 4 against 7 percent of the text colour,
      // so pressing lightens the effect.
      fill.setAlphaF(isDown() ? 0.04f : 0.07f);
      painter.fillRect(rect(), fill);
    }
  }
  if (frame::showsFocusRing(this)) {
    painter.setPen(QPen(p.color(QPalette::Text), 1));
    // A one-pixel pen draws one pixel beyond the rectangle's width and height. Taking 2 off the
    // right and bottom leaves an even gap of one pixel on all sides.
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
  }
  const int size = 10;
  glyphIcon(glyph_, ink, size)
      .paint(&painter, QRect((width() - size) / 2, (height() - size) / 2, size, size));
}

WindowButtons::WindowButtons(QWidget* parent)
    : QWidget(parent),
      minimize_(new CaptionButton(glyph::chromeMinimize, QStringLiteral("Minimize"), false)),
      maximize_(new CaptionButton(glyph::chromeMaximize, QStringLiteral("Maximize"), false)),
      close_(new CaptionButton(glyph::chromeClose, QStringLiteral("Close"), true)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(minimize_);
  row->addWidget(maximize_);
  row->addWidget(close_);
  connect(minimize_, &QAbstractButton::clicked, this, [this] {
    if (QWidget* w = window()) w->showMinimized();
  });
  connect(maximize_, &QAbstractButton::clicked, this, [this] {
    QWidget* w = window();
    if (!w) return;
    // Relies on the state last reported to eventFilter(), the same one the glyph shows, so the
    // click does what the button promises.
    if (maximized_) {
      w->showNormal();
    } else {
      w->showMaximized();
    }
  });
  // Closing is posted, so that the window (and this button with it) is not torn down while the
  // button is still handling its own press.
  connect(close_, &QAbstractButton::clicked, this,
          [this] { QMetaObject::invokeMethod(window(), &QWidget::close, Qt::QueuedConnection); });
  // Created without a parent, the group is its own window at this point; event() calls this again
  // once it is placed.
  subscribe();
}

WindowButtons::~WindowButtons() {
  if (window_) window_->removeEventFilter(this);
}

bool WindowButtons::event(QEvent* event) {
  // The buttons follow the window they are in, whenever they are moved into another.
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) subscribe();
  return QWidget::event(event);
}

void WindowButtons::subscribe() {
  QWidget* w = window();
  // Makes repeated Show events harmless: the filter is moved only when the window differs. A group
  // that is its own window gets no filter on itself.
  if (w == window_) return;
  if (window_) window_->removeEventFilter(this);
  window_ = w;
  if (window_ && window_ != this) window_->installEventFilter(this);
}

bool WindowButtons::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::WindowStateChange) {
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    // The event also comes for minimizing and full screen, so old and new state are compared. A
    // maximized window that is minimized keeps its maximized flag, and nothing is redrawn.
    const bool was = change->oldState().testFlag(Qt::WindowMaximized);
    const bool is = window_->windowState().testFlag(Qt::WindowMaximized);
    if (was != is) {
      maximized_ = is;
      render();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void WindowButtons::render() {
  if (maximized_) {
    maximize_->setGlyph(glyph::chromeRestore, QStringLiteral("Restore"));
  } else {
    maximize_->setGlyph(glyph::chromeMaximize, QStringLiteral("Maximize"));
  }
}

TitleBar::TitleBar(const QPixmap& icon, const QString& title, QWidget* parent)
    : QWidget(parent),
      sourceIcon_(icon),
      icon_(new QLabel),
      title_(new QLabel(title)),
      buttons_(new WindowButtons) {
  setFixedHeight(48);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 0, 0);
  row->setSpacing(12);
  icon_->setFixedSize(16, 16);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addWidget(title_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  // Aligned to the top with no right margin, the 32-pixel buttons sit in the window's corner
  // although the bar is 48 high.
  row->addWidget(buttons_, 0, Qt::AlignTop);
  // Presses on the icon or the title fall through to the bar, so the window can be dragged there
  // too.
  for (QLabel* label : {icon_, title_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // A null event means the first set-up: the font and icon are applied without passing anything to
  // QWidget.
  changeEvent(nullptr);
}

QPixmap TitleBar::roundedIcon(const QPixmap& icon, qreal devicePixelRatio) {
  // Works in device pixels: at a ratio of 1.5 the side is 24 and the corner radius 6. A null icon
  // gives an empty transparent square of the same size.
  const int side = static_cast<int>(std::lround(16 * devicePixelRatio));
  QPixmap out(side, side);
  out.fill(Qt::transparent);
  if (!icon.isNull()) {
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    const qreal radius = 4 * devicePixelRatio;
    clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    painter.setClipPath(clip);
    painter.drawPixmap(QRect(0, 0, side, side), icon);
  }
  // Set after painting, because a ratio set earlier would scale the painter's coordinates a second
  // time.
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  QWidget* w = window();
  QWindow* handle = w ? w->windowHandle() : nullptr;
  // Returns false where the window system cannot take over the move.
  if (handle && handle->startSystemMove()) {
    manualMove_.reset();
  } else if (w) {
    // The window system does not move windows for us (some X11 window managers, offscreen):
    // follow the pointer by hand.
    manualMove_ = event->globalPosition().toPoint() - w->frameGeometry().topLeft();
  }
  event->accept();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
  if (manualMove_ && (event->buttons() & Qt::LeftButton)) {
    if (QWidget* w = window(); w && !w->isMaximized())
      w->move(event->globalPosition().toPoint() - *manualMove_);
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
  manualMove_.reset();
  QWidget::mouseReleaseEvent(event);
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // Qt sends a double-click in place of the second press, so no new move begins; this clears any
  // offset still left, and the maximized or restored window does not follow the pointer.
  manualMove_.reset();
  QWidget* w = window();
  if (!w) return;
  if (w->isMaximized()) {
    w->showNormal();
  } else {
    w->showMaximized();
  }
  event->accept();
}

void TitleBar::changeEvent(QEvent* event) {
  if (event) QWidget::changeEvent(event);
  if (!event || event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
    // The font goes on the label and not on the bar itself, so it does not cause another
    // FontChange here.
    title_->setFont(typeFont(TypeStyle::caption, font()));
    icon_->setPixmap(roundedIcon(sourceIcon_, devicePixelRatioF()));
  }
}

}  // namespace pellora::ui
