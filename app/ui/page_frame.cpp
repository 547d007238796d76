/*
 * Builds the parts that pages are assembled from: a title row, a scrolling column, groups of cards
 * and a delayed busy strip. Widgets handed in, such as actions, notices and trailing controls, are
 * placed in layouts and so become owned by the Qt parent. Titles, groups and cards derive their
 * label fonts from their own font and do so again in changeEvent(); titles and cards also renew
 * their label colours there. The busy strip is driven by its show and hide events, which start and
 * cancel one timer on the event loop.
 */
#include "app/ui/page_frame.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/accessibility.h"
#include "app/ui/icons.h"
#include "app/ui/theme.h"

namespace pellora::ui {
namespace {

// Secondary text: the palette's placeholder colour, which the themes set to the secondary text
// colour.
void paintSecondary(QLabel* label) {
  // The colour is read from the label's current colour group and written to all groups. It
  // therefore does not follow later theme or enabled changes by itself, and the callers reset the
  // label's palette and call this again.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
  label->setPalette(palette);
}

}  // namespace

// --- PageTitle -------------------------------------------------------------------------------

PageTitle::PageTitle(const QString& title, const QString& subtitle, std::vector<QWidget*> actions,
                     QWidget* parent)
    : QWidget(parent), title_(new HeadingLabel(title)), subtitle_(new QLabel(subtitle)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* block = new QVBoxLayout;
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(2);
  block->addWidget(title_);
  block->addWidget(subtitle_);
  subtitle_->setWordWrap(true);
  subtitle_->setVisible(!subtitle.isEmpty());
  // The title block has the only stretch, so it takes the spare width and pushes the actions to
  // the right end.
  row->addLayout(block, 1);
  for (QWidget* action : actions) row->addWidget(action, 0, Qt::AlignBottom);
  applyStyle();
}

void PageTitle::setTitle(const QString& title) {
  title_->setHeadingText(title);
}

void PageTitle::setSubtitle(const QString& subtitle) {
  if (subtitle_->text() != subtitle) subtitle_->setText(subtitle);
  subtitle_->setVisible(!subtitle.isEmpty());
}

void PageTitle::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) applyStyle();
}

void PageTitle::applyStyle() {
  title_->setFont(typeFont(TypeStyle::title, font()));
  subtitle_->setFont(typeFont(TypeStyle::body, font()));
  // Start from the widget's current palette: the label still holds the colours set last time, and
  // paintSecondary() would otherwise read the old placeholder colour.
  subtitle_->setPalette(palette());
  paintSecondary(subtitle_);
}

// --- SettingsList ----------------------------------------------------------------------------

SettingsList::SettingsList(const QString& title, QWidget* notices, QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The page is resized with the viewport, so its width follows the window and wrapped text grows
  // downwards.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);

  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(kPageMargin, 24, kPageMargin, 32);
  layout->setSpacing(16);
  layout->addWidget(new PageTitle(title));
  // Being taken by the layout gives the bars a parent, which Notices waits for before it shows
  // itself.
  if (notices) layout->addWidget(notices);
  auto* holder = new QWidget;
  holder->setMaximumWidth(1000);
  column_->setParent(nullptr);
  // The column has no owner until the holder takes it here.
  holder->setLayout(column_);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  // The column takes the page's width up to 1000 pixels; the rest stays empty at its right.
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  // In a viewport 1280 wide the margins leave 1200: the holder stops at 1000 and the stretch gets
  // 200. At 800 the holder takes all 720.
  row->addWidget(holder, 1);
  row->addStretch(0);
  layout->addLayout(row);
  // Takes the spare height, so a short page stays at the top.
  layout->addStretch(1);
  scroll->setWidget(page);
  scroll->viewport()->setAutoFillBackground(false);
  page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SettingsList::addWidget(QWidget* child) {
  column_->addWidget(child);
}

// --- Group -----------------------------------------------------------------------------------

Group::Group(const QString& title, bool first, QWidget* parent)
    : QWidget(parent), heading_(new HeadingLabel(title)), cards_(new QVBoxLayout) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, first ? 0 : 32, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(heading_);
  cards_->setSpacing(4);
  cards_->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(cards_);
  heading_->setFont(typeFont(TypeStyle::bodyStrong, font()));
}

void Group::addCard(QWidget* card) {
  cards_->addWidget(card);
}

void Group::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The heading has a font of its own, derived from the group's, so it has to be derived again
  // when that changes.
  if (event->type() == QEvent::FontChange)
    heading_->setFont(typeFont(TypeStyle::bodyStrong, font()));
}

// --- SettingCard -----------------------------------------------------------------------------

SettingCard::SettingCard(Options options, QWidget* parent)
    : QAbstractButton(parent),
      icon_(options.icon),
      iconColor_(options.iconColor),
      onPressed_(std::move(options.onPressed)),
      iconLabel_(new QLabel),
      title_(new QLabel(options.title)),
      subtitle_(new QLabel(options.subtitle)) {
  installAccessibilityFactory();
  setMinimumHeight(68);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  setAccessibleName(options.title);
  // onPressed_ is set only in the initializer list, so whether a card is pressable is settled here
  // for its lifetime.
  if (pressable()) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
      if (onPressed_) onPressed_();
    });
  } else {
    setFocusPolicy(Qt::NoFocus);
    // A static card is still a QAbstractButton by type; the property marks the difference for code
    // that sees only the object.
    setProperty("pelloraStaticCard", true);
  }

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(16);
  iconLabel_->setFixedSize(20, 20);
  row->addWidget(iconLabel_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  texts->setContentsMargins(0, 0, 0, 0);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  title_->setWordWrap(true);
  subtitle_->setWordWrap(true);
  subtitle_->setVisible(!options.subtitle.isEmpty());
  row->addLayout(texts, 1);
  // The trailing control is left out of the loop below, so it keeps receiving its own presses.
  if (options.trailing) row->addWidget(options.trailing, 0, Qt::AlignVCenter);
  // Labels pass the pointer on to the card, so pressing the text presses the card.
  for (QLabel* label : {iconLabel_, title_, subtitle_}) {
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  applyStyle();
}

void SettingCard::setTitle(const QString& title) {
  if (title_->text() == title) return;
  title_->setText(title);
  setAccessibleName(title);
}

void SettingCard::setSubtitle(const QString& subtitle) {
  if (subtitle_->text() != subtitle) subtitle_->setText(subtitle);
  subtitle_->setVisible(!subtitle.isEmpty());
}

QString SettingCard::subtitle() const {
  return subtitle_->text();
}

// An empty colour returns the icon to the palette's text colour.
void SettingCard::setIconColor(std::optional<QColor> color) {
  iconColor_ = std::move(color);
  applyStyle();
}

QSize SettingCard::sizeHint() const {
  QSize hint = layout() ? layout()->sizeHint() : QSize(200, 68);
  // Only the height has a floor: a layout hint of 300 by 44 becomes 300 by 68, while 300 by 90
  // stays as it is.
  return hint.expandedTo(QSize(0, 68));
}

QSize SettingCard::minimumSizeHint() const {
  QSize hint = layout() ? layout()->minimumSize() : QSize(100, 68);
  return hint.expandedTo(QSize(0, 68));
}

void SettingCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, 6, 6);
  // hovered_ is tracked on static cards too, but changes the fill only on pressable ones.
  const bool hot = pressable() && (hovered_ || isDown());
  painter.fillPath(path, palette().color(hot ? QPalette::AlternateBase : QPalette::Base));
  painter.setPen(QPen(palette().color(QPalette::Mid), 1));
  painter.drawPath(path);
  if (hasFocus()) {
    painter.setPen(QPen(palette().color(QPalette::Text), 2));
    // The focus ring is 2 pixels wide, so an inset of 1 keeps the whole stroke inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
}

bool SettingCard::hitButton(const QPoint& pos) const {
  // Returning false keeps a static card from going down or emitting clicked under the mouse.
  return pressable() && rect().contains(pos);
}

void SettingCard::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  // EnabledChange counts as well, because the secondary and icon colours are fixed from the colour
  // group current when applyStyle() runs.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
      event->type() == QEvent::EnabledChange) {
    applyStyle();
  }
}

void SettingCard::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void SettingCard::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void SettingCard::applyStyle() {
  title_->setFont(typeFont(TypeStyle::body, font()));
  subtitle_->setFont(typeFont(TypeStyle::caption, font()));
  subtitle_->setPalette(palette());
  paintSecondary(subtitle_);
  const QColor colour = iconColor_.value_or(palette().color(QPalette::Text));
  const QIcon icon = glyphIcon(icon_, colour, 20);
  // A null icon clears the pixmap, but the label keeps its 20 pixels, so titles still line up with
  // those of cards that have an icon.
  iconLabel_->setPixmap(icon.isNull() ? QPixmap()
                                      : icon.pixmap(QSize(20, 20), devicePixelRatioF()));
}

// --- DelayedProgress -------------------------------------------------------------------------

DelayedProgress::DelayedProgress(EventLoop& loop, QWidget* parent)
    : QWidget(parent), loop_(loop), bar_(new QProgressBar(this)) {
  // The strip keeps its 4 pixels while the bar is hidden, so the bar's appearance does not move
  // the content around it.
  setFixedHeight(4);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(bar_);
  bar_->setRange(0, 0);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(4);
  bar_->setAccessibleName(QStringLiteral("Preparing label previews"));
  // Hidden explicitly, or the bar would appear together with its parent before the delay has
  // passed.
  bar_->hide();
}

DelayedProgress::~DelayedProgress() {
  // The pending callback captures this, so it must not outlive the widget. The loop has to outlive
  // it in turn.
  cancelDelay();
}

void DelayedProgress::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Drops a delay still pending, so two show events in a row leave one timer, counted from the
  // later one.
  cancelDelay();
  shown_ = false;
  bar_->hide();
  // Shown at loop time 1000 ms, the bar is due at 1400. Hidden at 1300 and shown again at 1350, it
  // is due at 1750.
  timer_ = loop_.schedule(loop_.now() + kDelay, [this] {
    // The timer has fired, so its id is forgotten first and cancelDelay() will not cancel it
    // later.
    timer_.reset();
    if (!isVisible()) return;
    shown_ = true;
    bar_->show();
  });
}

void DelayedProgress::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  cancelDelay();
  shown_ = false;
  bar_->hide();
}

void DelayedProgress::cancelDelay() {
  // May be called with no timer pending; clearing the id makes a second call do nothing.
  if (timer_) loop_.cancel(*timer_);
  timer_.reset();
}

}  // namespace pellora::ui
