/*
 * Implements a navigation pane and the entry buttons it holds. The window's width selects a
 * display mode, and the toggle can expand the pane over a narrower one. Changes to either end in
 * relayout(), which works out the width, the entries' look and their visibility from mode_ and
 * userOpened_ and then reports through onLayoutChanged_. Entries paint themselves from the state
 * the pane gives them, and a click on one selects it, closes a pane opened by the toggle and calls
 * onSelected_.
 */
#include "app/ui/navigation_pane.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/frame/styles.h"
#include "app/ui/icons/icons.h"
#include "app/ui/theme.h"

namespace pellora::ui {

NavigationEntry::NavigationEntry(char16_t icon, const QString& title, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), title_(title) {
  setFocusPolicy(Qt::StrongFocus);
  setText(title);
  setAccessibleName(title);
  setToolTip(title);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Drawn again when the pointer comes or goes: the hover fill follows underMouse().
  setAttribute(Qt::WA_Hover);
}

void NavigationEntry::setSecondLine(const QString& text) {
  if (secondLine_ == text) return;
  secondLine_ = text;
  // A second line changes the height in sizeHint(), so the layout has to ask again; a repaint
  // alone would keep the old size.
  updateGeometry();
  update();
}

void NavigationEntry::setBadge(int count) {
  if (badge_ == count) return;
  badge_ = count;
  // The badge is only painted, so its count is also given as a description: 3 reads as "3
  // selected". Zero or less clears it, just as paintEvent() draws no badge then.
  setAccessibleDescription(count > 0 ? QString::number(count) + QStringLiteral(" selected")
                                     : QString());
  update();
}

void NavigationEntry::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  update();
}

void NavigationEntry::setCompact(bool compact) {
  if (compact_ == compact) return;
  compact_ = compact;
  updateGeometry();
  update();
}

QSize NavigationEntry::sizeHint() const {
  // The compact form does not draw the second line, so it keeps the single line height even when
  // there is one.
  const int height = secondLine_.isEmpty() || compact_ ? 40 : 52;
  // The 8 pixels are the pane's left and right layout margins of 4 each.
  return {compact_ ? NavigationPane::kCompactWidth - 8 : NavigationPane::kOpenWidth - 8, height};
}

void NavigationEntry::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPalette& p = palette();
  const QRectF box = QRectF(rect()).adjusted(0, 2, 0, -2);
  QPainterPath path;
  path.addRoundedRect(box, 4, 4);
  if (selected_ || underMouse() || isDown()) {
    QColor fill = p.color(QPalette::Text);
    // Pressed takes precedence over selected, and selected over hover, so a selected entry turns
    // fainter while it is held down.
    fill.setAlphaF(isDown() ? 0.04f : (selected_ ? 0.07f : 0.05f));
    painter.fillPath(path, fill);
  }
  if (selected_) {
    // The selection pill at the left edge.
    const qreal pillHeight = 16;
    painter.fillRect(QRectF(0, box.center().y() - pillHeight / 2, 3, pillHeight),
                     p.color(QPalette::Highlight));
  }
  if (frame::showsFocusRing(this)) {
    painter.setPen(QPen(p.color(QPalette::Text), 2));
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
  }

  const int iconSize = 16;
  // In a 40 pixel entry the box runs from 2 to 38 with its centre at 20, so the icon spans 12 to
  // 28.
  const QRect iconRect(12, static_cast<int>(box.center().y()) - iconSize / 2, iconSize, iconSize);
  glyphIcon(icon_, p.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text),
            iconSize)
      .paint(&painter, iconRect);

  if (badge_ > 0) {
    // The badge in the information colour, with its text colour. In the compact
    // pane it sits on the icon's top right corner, in the open pane at the entry's right end.
    const QString number = QString::number(badge_);
    QFont font = typeFont(TypeStyle::caption, this->font());
    font.setPixelSize(compact_ ? 10 : 11);
    font.setWeight(QFont::DemiBold);
    const int textWidth = QFontMetrics(font).horizontalAdvance(number);
    const int height = compact_ ? 14 : 16;
    // The width is at least the height, so a short number gets a round badge: in the open pane a
    // text 6 pixels wide needs 14 but gets 16.
    const int width = std::max(height, textWidth + 8);
    // QRect::right() is the last pixel inside, here 12 + 16 - 1 = 27, so the compact badge starts
    // at x 25 and overlaps the icon's corner.
    const QRect badge = compact_
                            ? QRect(iconRect.right() - 2, iconRect.top() - 6, width, height)
                            : QRect(rect().right() - 12 - width,
                                    static_cast<int>(box.center().y()) - height / 2, width, height);
    painter.setPen(Qt::NoPen);
    const DesktopTheme& theme = themeFor(p);
    painter.setBrush(theme.infoBadge);
    painter.drawRoundedRect(badge, height / 2.0, height / 2.0);
    painter.setPen(theme.infoBadgeText);
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter, number);
  }

  if (compact_) return;
  // With the icon's last pixel at 27 the text starts at x 43. The right edge below leaves 12
  // pixels free, and 32 more when there is a badge.
  const int textLeft = iconRect.right() + 16;
  const int textRight = rect().right() - 12 - (badge_ > 0 ? 32 : 0);
  const QFont body = typeFont(TypeStyle::body, font());
  painter.setPen(p.color(QPalette::Text));
  painter.setFont(body);
  if (secondLine_.isEmpty()) {
    painter.drawText(QRect(textLeft, 0, textRight - textLeft, height()), Qt::AlignVCenter, title_);
    return;
  }
  const QFont caption = typeFont(TypeStyle::caption, font());
  // The lines are 20 and 16 pixels high, 36 together, so they start 18 above the centre: in a 52
  // pixel entry the centre is 26 and the top 8.
  const int top = static_cast<int>(box.center().y()) - 18;
  painter.drawText(QRect(textLeft, top, textRight - textLeft, 20), Qt::AlignVCenter, title_);
  painter.setFont(caption);
  painter.setPen(p.color(QPalette::PlaceholderText));
  const QString elided =
      QFontMetrics(caption).elidedText(secondLine_, Qt::ElideRight, textRight - textLeft);
  painter.drawText(QRect(textLeft, top + 20, textRight - textLeft, 16), Qt::AlignVCenter, elided);
}

NavigationPane::DisplayMode NavigationPane::modeForWidth(int windowWidth) {
  // Both limits are inclusive and tested from the widest down, so kOpenFrom has to be the larger
  // one for the compact mode to be reachable.
  if (windowWidth >= kOpenFrom) return DisplayMode::open;
  if (windowWidth >= kCompactFrom) return DisplayMode::compact;
  return DisplayMode::minimal;
}

NavigationPane::NavigationPane(QWidget* parent) : QWidget(parent), toggle_(new QToolButton) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(2);
  // The cast holds because the initialiser list creates a QToolButton; replacing the toggle's type
  // means changing this and changeEvent().
  auto* toggle = static_cast<QToolButton*>(toggle_);
  toggle->setAutoRaise(true);
  toggle->setFixedSize(40, 36);
  toggle->setIconSize(QSize(16, 16));
  toggle->setAccessibleName(QStringLiteral("Open Navigation"));
  toggle->setToolTip(QStringLiteral("Open Navigation"));
  column->addWidget(toggle_);
  // Takes the height left below the entries; addEntry() relies on it being the last item.
  column->addStretch(1);
  connect(toggle_, &QAbstractButton::clicked, this, [this] {
    userOpened_ = !userOpened_;
    relayout();
  });
  // A null event stands for the first run: it sets the toggle's icon, and there is nothing to pass
  // to the base class.
  changeEvent(nullptr);
}

NavigationEntry* NavigationPane::addEntry(char16_t icon, const QString& title) {
  auto* entry = new NavigationEntry(icon, title);
  // The click handler captures this position by value, so it stays right only while entries are
  // appended and not removed or reordered.
  const int index = static_cast<int>(entries_.size());
  entries_.push_back(entry);
  connect(entry, &QAbstractButton::clicked, this, [this, index] {
    setCurrent(index);
    // A choice closes a pane the toggle opened over a narrower presentation.
    userOpened_ = false;
    relayout();
    // Called last, so the callback finds the selection and the layout already updated.
    if (onSelected_) onSelected_(index);
  });
  auto* column = static_cast<QVBoxLayout*>(layout());
  // Inserts before the closing stretch: with the toggle, two entries and the stretch, count() is 4
  // and the new entry goes to position 3.
  column->insertWidget(column->count() - 1, entry);
  entry->setSelected(index == current_);
  // Gives the new entry the compact state and visibility that the current mode calls for.
  relayout();
  return entry;
}

// Selects without calling onSelected_, which only a click does. An index that matches no entry
// leaves all of them unselected but is remembered, so addEntry() selects an entry that later takes
// that position.
void NavigationPane::setCurrent(int index) {
  current_ = index;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    entries_[i]->setSelected(static_cast<int>(i) == index);
  }
}

void NavigationPane::setWindowWidth(int width) {
  const DisplayMode mode = modeForWidth(width);
  // Resizing within one mode leaves a pane opened by the toggle as it is; crossing into another
  // mode closes it.
  if (mode == mode_) return;
  mode_ = mode;
  userOpened_ = false;
  relayout();
}

// Depends on the mode alone. A pane expanded by the toggle in compact mode is kOpenWidth wide but
// still reports kCompactWidth here, and the minimal mode reports 0.
int NavigationPane::railWidth() const {
  switch (mode_) {
    case DisplayMode::open:
      return kOpenWidth;
    case DisplayMode::compact:
      return kCompactWidth;
    case DisplayMode::minimal:
      break;
  }
  return 0;
}

int NavigationPane::heightIn(int available) const {
  if (mode_ == DisplayMode::minimal && !userOpened_) {
    const QMargins margins = layout()->contentsMargins();
    // A closed minimal pane is only as high as its toggle and the margins, 4 + 36 + 4 = 44, or
    // less if less is available.
    return std::min(available, margins.top() + toggle_->height() + margins.bottom());
  }
  return available;
}

void NavigationPane::closeOverContent() {
  if (!overContent()) return;
  userOpened_ = false;
  relayout();
}

void NavigationPane::relayout() {
  expanded_ = mode_ == DisplayMode::open || userOpened_;
  // A closed compact pane shows its entries as icons, while a closed minimal one shows only the
  // toggle. Opened by the user, both show full entries at kOpenWidth.
  const bool entriesShown = mode_ != DisplayMode::minimal || userOpened_;
  for (NavigationEntry* entry : entries_) {
    entry->setCompact(!expanded_);
    entry->setVisible(entriesShown);
  }
  setFixedWidth(expanded_ ? kOpenWidth : kCompactWidth);
  toggle_->setAccessibleName(expanded_ ? QStringLiteral("Close Navigation")
                                       : QStringLiteral("Open Navigation"));
  update();
  // Runs after each relayout, even one that changed nothing. A callback may call setWindowWidth()
  // from here without looping as long as the mode stays the same, since that call returns early.
  if (onLayoutChanged_) onLayoutChanged_();
}

void NavigationPane::paintEvent(QPaintEvent*) {
  // The pane lies on the window background; a pane opened over a narrower presentation gets a
  // card background and a border so that it reads as a layer.
  if (!userOpened_) return;
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Base));
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawLine(rect().topRight(), rect().bottomRight());
}

void NavigationPane::changeEvent(QEvent* event) {
  if (event) QWidget::changeEvent(event);
  if (!event || event->type() == QEvent::PaletteChange) {
    // The icon's colour is fixed when it is made, so a new palette needs a new icon.
    static_cast<QToolButton*>(toggle_)->setIcon(
        glyphIcon(glyph::navigation, palette().color(QPalette::Text), 16));
  }
}

}  // namespace pellora::ui
