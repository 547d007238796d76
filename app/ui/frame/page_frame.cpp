/*
 * Builds pages out of styled widgets that paint from the current palette and arrange their
 * children in Qt layouts. SettingsList is the outer scroll area: it stacks a PageTitle, a
 * NoticeBars and a width-limited column for groups of cards. State reaches the screen by two
 * routes: NoticeBars pulls it from the controller whenever its listener fires, while the other
 * widgets are told through setters. DelayedProgress and TransientNotice schedule timers on the
 * EventLoop that capture the widget, so their destructors cancel what is still pending. Both keep
 * a reference to that loop, which has to outlive them.
 */
#include "app/ui/frame/page_frame.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QWheelEvent>

#include "app/controller/label_controller.h"
#include "app/ui/frame/accessibility.h"
#include "async/event_loop.h"

namespace pellora::ui::frame {

namespace {

// Scales from the application font, not the widget's own, so styling a widget twice does not
// compound the factor. With a 10 point application font the title style gives 20 points and the
// caption style 8.5.
void scaleFont(QWidget* widget, qreal factor, QFont::Weight weight) {
  QFont font = widget->font();
  // pointSizeF() is -1 for a font whose size was set in pixels; 10 points then stands in as the
  // base.
  const qreal base =
      QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10.0;
  font.setPointSizeF(base * factor);
  font.setWeight(weight);
  widget->setFont(font);
}

}  // namespace

void useTitleStyle(QWidget* widget) {
  scaleFont(widget, 2.0, QFont::DemiBold);
}
void useSubtitleStyle(QWidget* widget) {
  scaleFont(widget, 1.45, QFont::DemiBold);
}
void useStrongStyle(QWidget* widget) {
  scaleFont(widget, 1.0, QFont::DemiBold);
}
void useCaptionStyle(QWidget* widget) {
  scaleFont(widget, 0.85, QFont::Normal);
}
// Sets a role rather than a fixed colour, so the text follows later palette changes.
void useSecondaryColour(QWidget* widget) {
  widget->setForegroundRole(QPalette::PlaceholderText);
}

// The attribute belongs to the top-level window, not the widget, so it is read from window().
bool showsFocusRing(const QWidget* widget) {
  return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

// Searches all descendants, and subclasses such as AccentButton and DropDownList match too. Only
// controls already under `root` are reached, so call it once they have been added.
void useControlHeights(QWidget* root) {
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (qobject_cast<QPushButton*>(child) != nullptr ||
        qobject_cast<QComboBox*>(child) != nullptr ||
        qobject_cast<QAbstractSpinBox*>(child) != nullptr) {
      child->setMinimumHeight(32);
    }
  }
}

// --- FocusKeeper -----------------------------------------------------------------------------

void FocusKeeper::before(bool blocked) {
  // Acts only on the step from usable to blocked. A second render within the same blocked period
  // must not replace saved_ with the widget Qt moved the focus to.
  if (!blocked || blocked_) return;
  QWidget* focus = QApplication::focusWidget();
  // Focus outside the page is not this page's to give back, so nothing is saved for it.
  saved_ = focus != nullptr && page_->isAncestorOf(focus) ? focus : nullptr;
}

// Closes the step that before() opened: blocked_ changes only here, which is why before() has to
// run first with the same value. Renders that leave the state unchanged return at once and keep
// saved_ for the end of the period.
void FocusKeeper::after(bool blocked) {
  if (blocked == blocked_) return;
  blocked_ = blocked;
  if (blocked) {
    // By now the controls have been disabled and Qt has moved the focus. Where it landed, possibly
    // nowhere, is the reference for telling later whether the user moved it.
    movedTo_ = QApplication::focusWidget();
    return;
  }
  // Both pointers are QPointers and turn null if their widget is destroyed meanwhile. If Qt left
  // no widget focused and there is still none, null equals null and the focus is restored; if the
  // user has focused another field, the comparison fails and it stays there.
  if (saved_ && saved_->isEnabled() && saved_->isVisible() &&
      QApplication::focusWidget() == movedTo_.data()) {
    saved_->setFocus(Qt::OtherFocusReason);
  }
  saved_ = nullptr;
  movedTo_ = nullptr;
}

// --- DropDownList ----------------------------------------------------------------------------

void passWheelToPage(QWidget* from, QWheelEvent* event) {
  // Qt stops an unused wheel event at some controls (a drop-down list among them), so it is
  // handed on here rather than left to propagate.
  for (QWidget* above = from->parentWidget(); above != nullptr; above = above->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(above);
    if (area == nullptr) continue;
    // A scroll area takes its wheel input through the viewport, so the copy is addressed there and
    // its local position is recomputed from the global one. The other values are carried over
    // unchanged.
    QWidget* viewport = area->viewport();
    QWheelEvent passed(viewport->mapFromGlobal(event->globalPosition()), event->globalPosition(),
                       event->pixelDelta(), event->angleDelta(), event->buttons(),
                       event->modifiers(), event->phase(), event->inverted(), event->source(),
                       event->pointingDevice());
    QCoreApplication::sendEvent(viewport, &passed);
    // Reports the outcome of the copy on the original event, so Qt sees whether the scroll area
    // used it. Only the nearest area is tried here.
    event->setAccepted(passed.isAccepted());
    return;
  }
  // No scroll area encloses the widget: the event is left unaccepted.
  event->ignore();
}

// Does not call QComboBox::wheelEvent, which is what would step through the entries.
void DropDownList::wheelEvent(QWheelEvent* event) {
  passWheelToPage(this, event);
}

// --- ElidedLabel -----------------------------------------------------------------------------

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
  // Ignored makes the layout disregard the width hint, so a long text cannot widen the page; the
  // label takes whatever width is left and cuts the text to it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // The accessible name holds the full text even when the painted one is cut.
  setAccessibleName(text);
  updateGeometry();
  update();
}

QSize ElidedLabel::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  // Zero width lets the label shrink completely, while the height stays at one line.
  return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, width());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// --- AccentButton ----------------------------------------------------------------------------

AccentButton::AccentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void AccentButton::paintEvent(QPaintEvent* /*event*/) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  // The style fills a button with the Button role: give it the accent for this one.
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  // Changes only the palette copy inside the style option, so the widget's own palette is
  // untouched. A disabled button skips this and keeps the ordinary disabled look.
  if (isEnabled()) {
    option.palette.setColor(QPalette::Button, palette().color(group, QPalette::Highlight));
    option.palette.setColor(QPalette::ButtonText,
                            palette().color(group, QPalette::HighlightedText));
  }
  painter.drawControl(QStyle::CE_PushButton, option);
}

// --- ProgressRing ----------------------------------------------------------------------------

ProgressRing::ProgressRing(int diameter, qreal stroke, QWidget* parent)
    : QWidget(parent), diameter_(diameter), stroke_(stroke) {
  setFixedSize(diameter, diameter);
  // One turn is 360 degrees in 1000 milliseconds, and a loop count of -1 repeats it until stopped.
  // Each new value only requests a repaint; paintEvent() reads the angle from the animation.
  turn_.setStartValue(0.0);
  turn_.setEndValue(360.0);
  turn_.setDuration(1000);
  turn_.setLoopCount(-1);
  QObject::connect(&turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QSize ProgressRing::sizeHint() const {
  return {diameter_, diameter_};
}

void ProgressRing::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(QPalette::Highlight), stroke_);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // The pen is centred on the arc, so half its width would fall outside the widget without this
  // inset. A stroke of 3 gives an inset of 2.
  const qreal inset = stroke_ / 2 + 0.5;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus sign makes the
  // ring turn clockwise. At 90 degrees the start is -1440; the span of 1600 is a fixed arc of 100
  // degrees.
  const int start = static_cast<int>(-turn_.currentValue().toDouble() * 16);
  painter.drawArc(box, start, 100 * 16);
}

void ProgressRing::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  turn_.start();
}

// Stops the animation so that a hidden ring causes no timer work or repaints; the next showEvent()
// starts it again.
void ProgressRing::hideEvent(QHideEvent* event) {
  turn_.stop();
  QWidget::hideEvent(event);
}

// --- PageTitle -------------------------------------------------------------------------------

PageTitle::PageTitle(const QString& title, QWidget* parent)
    : QWidget(parent),
      title_(new HeadingLabel(title)),
      subtitle_(new QLabel),
      actions_(new QHBoxLayout) {
  useTitleStyle(title_);
  useSecondaryColour(subtitle_);
  // An explicit hide, so showing the page does not bring up an empty subtitle line.
  subtitle_->hide();
  auto* block = new QVBoxLayout;
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(2);
  block->addWidget(title_);
  block->addWidget(subtitle_);
  actions_->setSpacing(8);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPageMargin, 28, kPageMargin, 12);
  // The stretch gives the title block all spare width, which pushes the actions to the right edge.
  row->addLayout(block, 1);
  row->addLayout(actions_);
  row->setAlignment(actions_, Qt::AlignBottom);
}

void PageTitle::setSubtitle(const std::optional<QString>& subtitle) {
  subtitle_->setVisible(subtitle.has_value());
  // With no value the old text stays in the hidden label.
  if (subtitle) subtitle_->setText(*subtitle);
}

void PageTitle::addAction(QWidget* action) {
  actions_->addWidget(action, 0, Qt::AlignBottom);
}

// --- NoticeBar -------------------------------------------------------------------------------

namespace {

// Shared by NoticeBar and TransientNotice. Information leaves the switch and takes the final
// return, which also gives the function a result for a value outside the enumeration.
QColor severityColour(NoticeBar::Severity severity) {
  switch (severity) {
    case NoticeBar::Severity::error:
      return {0xC4, 0x2B, 0x1C};
    case NoticeBar::Severity::warning:
      return {0x9D, 0x5D, 0x00};
    case NoticeBar::Severity::success:
      return {0x0F, 0x7B, 0x0F};
    case NoticeBar::Severity::information:
      break;
  }
  return {0x00, 0x5F, 0xB8};
}

}  // namespace

NoticeBar::NoticeBar(Severity severity, QWidget* parent)
    : QFrame(parent),
      severity_(severity),
      title_(new QLabel),
      text_(new QLabel),
      close_(new QPushButton(QStringLiteral("\u2715"))) {
  useStrongStyle(title_);
  text_->setWordWrap(true);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  close_->setAccessibleName(QStringLiteral("Close"));
  close_->setFlat(true);
  close_->setFixedSize(32, 32);
  // Stays hidden until setOnClose() supplies a callback.
  close_->hide();
  // The click only runs the callback; the bar does not hide itself. Whoever owns it decides that,
  // as NoticeBars does in render().
  QObject::connect(close_, &QPushButton::clicked, this, [this] {
    if (onClose_) onClose_();
  });
  auto* block = new QVBoxLayout;
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(2);
  block->addWidget(title_);
  block->addWidget(text_);
  auto* row = new QHBoxLayout(this);
  // The left margin of 40 keeps the text clear of the disc painted in paintEvent(), which spans 14
  // to 30. Change the two together.
  row->setContentsMargins(40, 10, 8, 10);
  row->addLayout(block, 1);
  row->addWidget(close_, 0, Qt::AlignTop);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void NoticeBar::setTitle(const QString& title) {
  title_->setText(title);
  setAccessibleName(title);
}

void NoticeBar::setText(const QString& text) {
  text_->setText(text);
  setAccessibleDescription(text);
}

// An empty function is the way to take the close button away again.
void NoticeBar::setOnClose(std::function<void()> onClose) {
  onClose_ = std::move(onClose);
  close_->setVisible(static_cast<bool>(onClose_));
}

QString NoticeBar::title() const {
  return title_->text();
}
QString NoticeBar::text() const {
  return text_->text();
}

// Paints an opaque base first and the translucent severity tint over it, so the bar suits either
// theme while the disc keeps the full severity colour.
void NoticeBar::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor mark = severityColour(severity_);
  QColor fill = palette().color(QPalette::Base);
  QColor tint = mark;
  // A dark window, with lightness below 128, gets a stronger tint: alpha 70 is about 27 percent,
  // against about 14 percent for 36.
  tint.setAlpha(palette().color(QPalette::Window).lightness() < 128 ? 70 : 36);
  // Half a pixel of inset puts the one-pixel border on pixel centres, so antialiasing does not
  // smear it over two rows.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(box, 4, 4);
  painter.setBrush(tint);
  painter.drawRoundedRect(box, 4, 4);
  // The severity mark: a filled disc with a sign, left of the title.
  const QRectF disc(14, 13, 16, 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(mark);
  painter.drawEllipse(disc);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(11);
  painter.setFont(font);
  const QString sign = severity_ == Severity::error     ? QStringLiteral("\u2715")
                       : severity_ == Severity::success ? QStringLiteral("\u2713")
                       : severity_ == Severity::warning ? QStringLiteral("!")
                                                        : QStringLiteral("i");
  painter.drawText(disc, Qt::AlignCenter, sign);
}

// --- NoticeBars ------------------------------------------------------------------------------

NoticeBars::NoticeBars(LabelController& controller, bool messages, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      messages_(messages),
      error_(new NoticeBar(NoticeBar::Severity::error)),
      info_(new NoticeBar(NoticeBar::Severity::information)) {
  error_->setTitle(QStringLiteral("Something went wrong"));
  error_->setOnClose([this] { controller_.clearError(); });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPageMargin, 0, kPageMargin, 0);
  column->setSpacing(8);
  column->addWidget(error_);
  column->addWidget(info_);
  // Registered after the bars and the layout exist, since render() uses both. The direct call that
  // follows shows the state the controller already has, without waiting for a change.
  listener_ = controller_.addListener([this] { render(); });
  render();
}

// The listener captures this object, so it must be gone before the object is. The controller
// therefore has to outlive the bars.
NoticeBars::~NoticeBars() {
  controller_.removeListener(listener_);
}

// Rebuilds everything from the controller's present state and keeps nothing between calls, so it
// can run at any time and any number of times.
void NoticeBars::render() {
  const auto& error = controller_.errorText();
  error_->setVisible(error.has_value());
  if (error) error_->setText(QString::fromStdString(*error));
  const auto& status = controller_.statusText();
  const bool info = messages_ && status.has_value();
  info_->setVisible(info);
  if (info) {
    info_->setTitle(controller_.printing() ? QStringLiteral("Printing") : QStringLiteral("Note"));
    info_->setText(QString::fromStdString(*status));
  }
  const bool any = error.has_value() || info;
  // The bottom gap exists only while a bar is shown; with neither, the widget hides and takes no
  // room on the page.
  layout()->setContentsMargins(kPageMargin, 0, kPageMargin, any ? 8 : 0);
  // A widget without a parent would open as a window of its own when shown: until it is put in
  // a page, only hiding is passed on (a page shows its children when it takes them).
  if (parentWidget() || !any) setVisible(any);
}

// --- SettingCard -----------------------------------------------------------------------------

SettingCard::SettingCard(char16_t icon, const QString& title, const QString& subtitle,
                         QWidget* parent)
    : QWidget(parent),
      glyph_(icon),
      icon_(new QLabel),
      title_(new QLabel(title)),
      subtitle_(new QLabel(subtitle)),
      trailing_(new QHBoxLayout) {
  markAccessibleCard(this, false);
  setMinimumHeight(68);
  setAttribute(Qt::WA_Hover);
  icon_->setFixedSize(20, 20);
  title_->setWordWrap(true);
  subtitle_->setWordWrap(true);
  useCaptionStyle(subtitle_);
  useSecondaryColour(subtitle_);
  auto* text = new QVBoxLayout;
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(1);
  text->addStretch(1);
  text->addWidget(title_);
  text->addWidget(subtitle_);
  text->addStretch(1);
  trailing_->setSpacing(8);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(16);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addLayout(text, 1);
  row->addLayout(trailing_);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  updateIcon();
}

void SettingCard::setTitle(const QString& title) {
  title_->setText(title);
  // Only a pressable card carries its title as accessible name; setOnPressed() clears the name
  // otherwise.
  if (pressable()) setAccessibleName(title);
}

void SettingCard::setSubtitle(const QString& subtitle) {
  subtitle_->setText(subtitle);
}
QString SettingCard::title() const {
  return title_->text();
}
QString SettingCard::subtitle() const {
  return subtitle_->text();
}

void SettingCard::setIconRole(std::optional<QPalette::ColorRole> role) {
  iconRole_ = role;
  updateIcon();
}

void SettingCard::addTrailing(QWidget* control) {
  trailing_->addWidget(control, 0, Qt::AlignVCenter);
}

// Stores the callback before anything else, because pressable() is derived from it and decides the
// accessibility mark, focus policy, name and cursor set below.
void SettingCard::setOnPressed(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  markAccessibleCard(this, pressable());
  setFocusPolicy(pressable() ? Qt::StrongFocus : Qt::NoFocus);
  setAccessibleName(pressable() ? title_->text() : QString());
  setCursor(pressable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void SettingCard::setPressEnabled(bool enabled) {
  if (enabled == pressEnabled_) return;
  pressEnabled_ = enabled;
  // A card that cannot be pressed at the moment also leaves the tab order, though it keeps its
  // callback and its pointing-hand cursor.
  setFocusPolicy(pressable() && enabled ? Qt::StrongFocus : Qt::NoFocus);
  update();
}

// The one gate for mouse, keyboard and direct calls. The pressable() test also keeps an empty
// std::function from being called, which would throw.
void SettingCard::press() {
  if (pressable() && pressEnabled_ && isEnabled()) onPressed_();
}

// The glyph is rendered into a pixmap in a fixed colour, so this has to run again whenever the
// role or the palette changes. A null icon clears the label.
void SettingCard::updateIcon() {
  const QColor colour = palette().color(iconRole_.value_or(QPalette::Text));
  const QIcon icon = glyphIcon(glyph_, colour, 20);
  icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(20, 20));
}

void SettingCard::changeEvent(QEvent* event) {
  // Painted colours are looked up at each paint, but the icon pixmap is not, so a theme change has
  // to rebuild it.
  if (event->type() == QEvent::PaletteChange) updateIcon();
  QWidget::changeEvent(event);
}

void SettingCard::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The hover fill signals that a click would work, so it needs the same conditions as press().
  const bool hover = hovered_ && pressable() && pressEnabled_ && isEnabled();
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.setBrush(palette().color(hover ? QPalette::AlternateBase : QPalette::Base));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  if (showsFocusRing(this)) {
    // A pen 2 pixels wide on a rectangle inset by 1 covers exactly the outermost 2 pixels, so the
    // ring is not clipped.
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
}

void SettingCard::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void SettingCard::leaveEvent(QEvent* event) {
  hovered_ = false;
  // Drops a press in progress, so a release arriving after the leave does not trigger the card.
  pressedDown_ = false;
  update();
  QWidget::leaveEvent(event);
}

void SettingCard::mousePressEvent(QMouseEvent* event) {
  // Tests pressable() but not pressEnabled_: a card with presses switched off still consumes the
  // click, and press() then does nothing.
  if (event->button() == Qt::LeftButton && pressable()) {
    pressedDown_ = true;
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void SettingCard::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressedDown_) {
    pressedDown_ = false;
    // Releasing outside the card cancels the press, as with an ordinary button.
    if (rect().contains(event->position().toPoint())) press();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void SettingCard::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Key_Return is the main key and Key_Enter the one on the keypad. The event is consumed even if
  // press() declines it.
  if (pressable() && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
    press();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// --- CardGroup -------------------------------------------------------------------------------

CardGroup::CardGroup(const QString& title, bool first, QWidget* parent)
    : QWidget(parent), heading_(new HeadingLabel(title)), cards_(new QVBoxLayout) {
  useStrongStyle(heading_);
  cards_->setContentsMargins(0, 0, 0, 0);
  cards_->setSpacing(4);
  auto* column = new QVBoxLayout(this);
  // The 32 pixels that separate groups are part of the later group's own top margin, so
  // SettingsList can keep its column spacing at 0.
  column->setContentsMargins(0, first ? 0 : 32, 0, 0);
  column->setSpacing(8);
  column->addWidget(heading_);
  column->addLayout(cards_);
}

void CardGroup::addCard(QWidget* card) {
  cards_->addWidget(card);
}

// --- SettingsList ----------------------------------------------------------------------------

SettingsList::SettingsList(const QString& title, NoticeBars* notices, QWidget* parent)
    : QScrollArea(parent), column_(new QVBoxLayout) {
  setFrameShape(QFrame::NoFrame);
  // The content widget follows the viewport's width, so the page reflows instead of needing the
  // horizontal bar that is switched off next.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setBackgroundRole(QPalette::Window);
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(0, 0, 0, 8);
  page->setSpacing(0);
  page->addWidget(new PageTitle(title));
  // Adding the bars to this layout makes them children of the content widget, which then owns
  // them.
  page->addWidget(notices);
  auto* holder = new QWidget;
  // The side margins lie inside the holder: 1000 + 2 * 40 = 1080 pixels at most, leaving 1000 for
  // the cards.
  holder->setMaximumWidth(1000 + 2 * kPageMargin);
  column_->setContentsMargins(kPageMargin, 8, kPageMargin, 0);
  column_->setSpacing(0);
  holder->setLayout(column_);
  page->addWidget(holder);
  // Takes up the spare height, so a short page stays at the top.
  page->addStretch(1);
  holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // Called after the content has its layout, as QScrollArea requires for the widget to show and
  // size properly. The scroll area now owns it.
  setWidget(content);
  viewport()->setBackgroundRole(QPalette::Window);
}

void SettingsList::addToColumn(QWidget* widget) {
  column_->addWidget(widget);
}
void SettingsList::addSpacing(int pixels) {
  column_->addSpacing(pixels);
}

// --- DelayedProgress -------------------------------------------------------------------------

DelayedProgress::DelayedProgress(EventLoop& loop, QWidget* parent)
    : QWidget(parent), loop_(loop), bar_(new QProgressBar(this)) {
  // The height is fixed whether or not the bar shows, so its late appearance does not shift the
  // page.
  setFixedHeight(4);
  // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a percentage.
  bar_->setRange(0, 0);
  bar_->setTextVisible(false);
  bar_->setAccessibleName(QStringLiteral("Preparing label previews"));
  bar_->hide();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(bar_);
}

DelayedProgress::~DelayedProgress() {
  stopTimer();
}

// Asks for the bar's own hidden flag, not isVisible(), so the answer does not depend on whether
// the window is on screen.
bool DelayedProgress::barShown() const {
  return !bar_->isHidden();
}

void DelayedProgress::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Cancels an earlier timer, so at most one is pending and the delay counts from the latest show.
  // A strip hidden after 300 milliseconds never shows its bar.
  stopTimer();
  bar_->hide();
  timer_ = loop_.schedule(loop_.now() + kDelay, [this] {
    // The timer has fired, so its id is dropped before anything could try to cancel it.
    timer_.reset();
    if (isVisible()) bar_->show();
  });
}

void DelayedProgress::hideEvent(QHideEvent* event) {
  stopTimer();
  bar_->hide();
  QWidget::hideEvent(event);
}

void DelayedProgress::stopTimer() {
  if (timer_) loop_.cancel(*timer_);
  timer_.reset();
}

// --- TransientNotice -------------------------------------------------------------------------

QList<TransientNotice*> TransientNotice::inWindow(QWidget* window) {
  QList<TransientNotice*> notices;
  for (QObject* child : window->children()) {
    // The class has no Q_OBJECT macro, which qobject_cast needs, hence dynamic_cast.
    if (auto* notice = dynamic_cast<TransientNotice*>(child)) notices << notice;
  }
  return notices;
}

// The notice manages its own lifetime: it is gone after kShown, on a click of its close button, or
// when a newer one replaces it. Do not hold the returned pointer beyond that.
TransientNotice* TransientNotice::show(QWidget* window, EventLoop& loop, const QString& text) {
  // inWindow() returns a separate list, so deleting notices, which changes the window's children,
  // does not disturb this loop.
  for (TransientNotice* old : inWindow(window)) delete old;
  auto* notice = new TransientNotice(window, loop, text);
  notice->place();
  // Qualified because the static show() of this class hides the inherited one.
  notice->QWidget::show();
  notice->raise();
  return notice;
}

TransientNotice::TransientNotice(QWidget* window, EventLoop& loop, const QString& text)
    : QFrame(window), loop_(loop), text_(new QLabel(text)) {
  setAccessibleName(text);
  auto* close = new QPushButton(QStringLiteral("\u2715"));
  close->setAccessibleName(QStringLiteral("Close"));
  close->setFlat(true);
  close->setFixedSize(28, 28);
  // The signal comes from a button the notice owns, so deletion waits for the event loop instead
  // of destroying the sender during its own signal.
  QObject::connect(close, &QPushButton::clicked, this, [this] { deleteLater(); });
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(40, 8, 8, 8);
  row->setSpacing(12);
  row->addWidget(text_);
  row->addWidget(close);
  window->installEventFilter(this);
  timer_ = loop_.schedule(loop_.now() + kShown, [this] {
    timer_.reset();
    // The id was cleared just before, so the destructor does not cancel a timer that has already
    // fired. Nothing may touch the object after this line.
    delete this;
  });
}

// Also runs when the window is destroyed first and takes its children along; the pending timer
// must not then reach a deleted notice.
TransientNotice::~TransientNotice() {
  if (timer_) loop_.cancel(*timer_);
}

QString TransientNotice::text() const {
  return text_->text();
}

bool TransientNotice::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent() && event->type() == QEvent::Resize) place();
  // The base class returns false, so the window still handles its own resize.
  return QFrame::eventFilter(watched, event);
}

// Sizes the notice first, since the position depends on it. In an 800 by 600 window a notice of
// 300 by 44 goes to x = 250 and y = 600 - 44 - 24 = 532.
void TransientNotice::place() {
  adjustSize();
  const QWidget* window = parentWidget();
  move((window->width() - width()) / 2, window->height() - height() - 24);
}

void TransientNotice::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.setBrush(palette().color(QPalette::Base));
  painter.drawRoundedRect(box, 6, 6);
  QColor tint = severityColour(NoticeBar::Severity::success);
  tint.setAlpha(40);
  painter.setBrush(tint);
  painter.drawRoundedRect(box, 6, 6);
  // Centred vertically because the height follows the text; dividing by 2.0 keeps the half pixel
  // of an odd difference.
  const QRectF disc(14, (height() - 16) / 2.0, 16, 16);
  painter.setPen(Qt::NoPen);
  painter.setBrush(severityColour(NoticeBar::Severity::success));
  painter.drawEllipse(disc);
  painter.setPen(Qt::white);
  painter.drawText(disc, Qt::AlignCenter, QStringLiteral("\u2713"));
}

}  // namespace pellora::ui::frame
