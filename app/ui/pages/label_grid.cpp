/*
 * Draws the batch as a scrolling grid of tiles and reports clicks by page id through one callback.
 * setPages() drops tiles of pages that are gone, refreshes the existing ones and then runs
 * layoutTiles(), which sizes the canvas and makes tiles for cells in view. Resizing and scrolling
 * run the same layout against the stored page pointer, so that vector must remain valid between
 * calls. A click never changes a tile's state by itself: the new selection arrives with the next
 * display(), which passes it to the checkbox and the preview card.
 */
#include "app/ui/pages/label_grid.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <set>

#include "app/ui/frame/accessibility.h"
#include "app/ui/frame/styles.h"

namespace pellora::ui {

// --- PreviewCard -----------------------------------------------------------------------------

PreviewCard::PreviewCard(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  fade_.setDuration(kFadeMilliseconds);
  // Each animation step writes opacity_, the value that paintEvent() uses, so a stopped fade
  // leaves the card at the opacity it had reached.
  QObject::connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    opacity_ = value.toReal();
    update();
  });
}

void PreviewCard::setPicture(const QImage& picture) {
  picture_ = picture;
  update();
}

void PreviewCard::setAspect(qreal widthOverHeight) {
  if (widthOverHeight == aspect_) return;
  aspect_ = widthOverHeight;
  update();
}

void PreviewCard::setHovered(bool hovered) {
  if (hovered == hovered_) return;
  hovered_ = hovered;
  update();
}

void PreviewCard::setIncluded(bool included, bool animate) {
  const qreal target = included ? 1.0 : kExcludedOpacity;
  // With the target unchanged, an animated call leaves a running fade alone. A call without
  // animation still goes on while a fade is running, so that it can cut the fade short and jump to
  // the end.
  if (target == target_ && (animate || fade_.state() != QAbstractAnimation::Running)) return;
  target_ = target;
  fade_.stop();
  if (animate) {
    // Starting from the present opacity avoids a jump when the direction changes midway: a card at
    // 0.7 on its way to 0.45 goes from 0.7 back to 1.0.
    fade_.setStartValue(opacity_);
    fade_.setEndValue(target);
    fade_.start();
  } else {
    opacity_ = target;
    update();
  }
}

QRectF PreviewCard::cardRect() const {
  // Room for the shadow around the card.
  const QRectF room = QRectF(rect()).adjusted(12, 8, -12, -14);
  // Too small a widget yields an empty rectangle, which paintEvent() takes as nothing to draw.
  if (room.width() <= 0 || room.height() <= 0) return {};
  qreal width = room.width();
  // Fits to the width first, then to the height if that overflows. A widget of 220 by 250 leaves
  // room for 196 by 228; at an aspect of 2/3 the width would need a height of 294, so the card
  // becomes 152 by 228. The aspect must be above zero, since it is a divisor here.
  qreal height = width / aspect_;
  if (height > room.height()) {
    height = room.height();
    width = height * aspect_;
  }
  return {room.center().x() - width / 2, room.center().y() - height / 2, width, height};
}

void PreviewCard::paintEvent(QPaintEvent* /*event*/) {
  const QRectF card = cardRect();
  if (card.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(opacity_);
  // The shadow: black at alpha 41, 2 pixels down, spread over the blur radius in layers that
  // fade outwards.
  const int blur = blurRadius();
  painter.setPen(Qt::NoPen);
  // The largest, faintest ring is drawn first and the smaller ones overlap it, so the darkness
  // builds up towards the card. With a blur of 6, ring 6 reaches 3 pixels out at alpha 2 and ring
  // 1 half a pixel out at alpha 14. Dividing by the blur keeps the wider hover shadow from growing
  // much darker.
  for (int ring = blur; ring >= 1; --ring) {
    const qreal grow = ring / 2.0;
    const qreal weight = 1.0 - static_cast<qreal>(ring - 1) / blur;
    painter.setBrush(QColor(0, 0, 0, static_cast<int>(std::lround(41.0 * weight * 2 / blur))));
    painter.drawRoundedRect(card.translated(0, 2).adjusted(-grow, -grow, grow, grow), 3 + grow,
                            3 + grow);
  }
  painter.setBrush(Qt::white);
  painter.setPen(QPen(QColor(0, 0, 0, 26), 1));
  // The half-pixel inset keeps the one-pixel outline, which is centred on its path, inside the
  // card's rectangle.
  painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  if (picture_.isNull()) return;
  // The preview at its natural size, scaled down to fit inside the rim when larger.
  const QRectF inner = card.adjusted(4, 4, -4, -4);
  QSizeF shown = picture_.size();
  if (shown.width() > inner.width() || shown.height() > inner.height()) {
    shown.scale(inner.size(), Qt::KeepAspectRatio);
  }
  const QRectF target(inner.center().x() - shown.width() / 2,
                      inner.center().y() - shown.height() / 2, shown.width(), shown.height());
  painter.drawImage(target, picture_);
}

// --- TwoLineLabel ----------------------------------------------------------------------------

TwoLineLabel::TwoLineLabel(QWidget* parent) : QWidget(parent) {
  frame::useCaptionStyle(this);
  // Ignoring the width hint keeps a long name from widening the tile. The height is always two
  // lines, so a short name leaves the card above it the same size; it is measured after the
  // caption style is applied because it depends on that font.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFixedHeight(fontMetrics().lineSpacing() * 2);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TwoLineLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

QStringList TwoLineLabel::lines() const {
  QStringList result;
  QTextLayout layout(text_, font());
  QTextOption option;
  // A name without spaces, such as a long file name, may break inside a word rather than run past
  // the edge.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  const qreal width = std::max(1, this->width());
  for (int n = 0; n < 2; ++n) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width has to be set before the line's length is read or another line is created, because
    // it decides where this line ends.
    line.setLineWidth(width);
    if (n == 1) {
      // The second line takes the rest, cut with an ellipsis.
      const QString rest = text_.mid(line.textStart());
      result << fontMetrics().elidedText(rest, Qt::ElideRight, static_cast<int>(width));
    } else {
      result << text_.mid(line.textStart(), line.textLength()).trimmed();
    }
  }
  layout.endLayout();
  return result;
}

QSize TwoLineLabel::sizeHint() const {
  return {100, fontMetrics().lineSpacing() * 2};
}

void TwoLineLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  int y = 0;
  for (const QString& line : lines()) {
    painter.drawText(QRect(0, y, width(), fontMetrics().lineSpacing()),
                     Qt::AlignLeft | Qt::AlignVCenter, line);
    y += fontMetrics().lineSpacing();
  }
}

// --- LabelTile -------------------------------------------------------------------------------

LabelTile::LabelTile(std::function<void(const std::string&)> toggle, QWidget* parent)
    : QAbstractButton(parent),
      toggle_(std::move(toggle)),
      card_(new PreviewCard),
      check_(new QCheckBox),
      name_(new TwoLineLabel) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  markAccessibleGraphic(card_);
  // The tile itself takes the keyboard (space toggles); its checkbox only mirrors it.
  check_->setFocusPolicy(Qt::NoFocus);
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(4, 0, 4, 0);
  bottom->setSpacing(6);
  bottom->addWidget(check_, 0, Qt::AlignTop);
  bottom->addWidget(name_, 1, Qt::AlignTop);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 4);
  column->setSpacing(4);
  column->addWidget(card_, 1);
  column->addLayout(bottom);
  // The id is read at click time, so the callback gets the page last passed to display().
  connect(this, &QAbstractButton::clicked, this, [this] { toggle_(id_); });
  // The checkbox toggles the page like the tile; the controller's answer sets its state.
  connect(check_, &QCheckBox::clicked, this, [this] {
    // Qt has already flipped the box when clicked arrives, so this flips it back. An empty box is
    // ticked by the click, emptied here, and ticked again only when display() brings a selected
    // page. setChecked() does not emit clicked, so this handler is not entered again.
    check_->setChecked(!check_->isChecked());
    toggle_(id_);
  });
}

void LabelTile::display(const LabelPage& page, const LabelSize& size, bool animate) {
  id_ = page.id;
  const QString name = QString::fromStdString(page.name);
  setAccessibleName(QStringLiteral("Include %1").arg(name));
  check_->setAccessibleName(QStringLiteral("Include %1").arg(name));
  card_->setAccessibleName(QStringLiteral("Print preview for %1").arg(name));
  name_->setText(name);
  setToolTip(name);
  check_->setChecked(page.selected);
  card_->setIncluded(page.selected, animate);
  card_->setAspect(size.width() / size.height());
  // Compares the encoded bytes and keeps a copy of them, so a change of selection or name costs no
  // decoding. If the bytes cannot be decoded, the picture stays null and the card is drawn blank.
  if (page.preview != preview_) {
    preview_ = page.preview;
    QImage picture;
    picture.loadFromData(preview_.data(), static_cast<int>(preview_.size()), "PNG");
    card_->setPicture(picture);
  }
}

void LabelTile::paintEvent(QPaintEvent* /*event*/) {
  if (!frame::showsFocusRing(this)) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
}

void LabelTile::enterEvent(QEnterEvent* event) {
  card_->setHovered(true);
  QAbstractButton::enterEvent(event);
}

void LabelTile::leaveEvent(QEvent* event) {
  card_->setHovered(false);
  QAbstractButton::leaveEvent(event);
}

// --- LabelGrid -------------------------------------------------------------------------------

LabelGrid::LabelGrid(std::function<void(const std::string&)> toggle, QWidget* parent)
    : QScrollArea(parent), toggle_(std::move(toggle)), canvas_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  // layoutTiles() sets the canvas size itself; a resizable scroll area would override it.
  setWidgetResizable(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidget(canvas_);
  viewport()->setBackgroundRole(QPalette::Window);
  canvas_->setBackgroundRole(QPalette::Window);
}

int LabelGrid::columns() const {
  const int width = std::max(1, viewport()->width() - 2 * frame::kPageMargin);
  // As many columns as it takes to keep every cell at most kMaxCellWidth wide.
  return std::max(
      1, static_cast<int>(std::ceil(static_cast<double>(width) / (kMaxCellWidth + kSpacing))));
}

QRect LabelGrid::cellRect(int index) const {
  const int cols = columns();
  const int width = std::max(1, viewport()->width() - 2 * frame::kPageMargin);
  // The cap matters near a column boundary. A usable width of 960 gives 4 columns, whose even
  // share would be 222, so cells stay at 220 and 8 pixels remain on the right. A width of 1000
  // gives 5 columns of 180.8.
  const double cell =
      std::min<double>(kMaxCellWidth, (width - kSpacing * (cols - 1)) / static_cast<double>(cols));
  const int row = index / cols;
  const int col = index % cols;
  // Both edges are rounded from the exact position, so errors do not add up across a row. With
  // cells of 180.8, column 1 spans 205 to 386 and column 2 starts at 410: widths vary by a pixel,
  // but the last column still ends at 1000.
  const int left = frame::kPageMargin + static_cast<int>(std::lround(col * (cell + kSpacing)));
  const int right =
      frame::kPageMargin + static_cast<int>(std::lround(col * (cell + kSpacing) + cell));
  return {left, 8 + row * (kCellHeight + kSpacing), right - left, kCellHeight};
}

LabelTile* LabelGrid::tile(const std::string& pageId) const {
  const auto found = tiles_.find(pageId);
  return found == tiles_.end() ? nullptr : found->second;
}

void LabelGrid::setPages(const std::vector<LabelPage>& pages, const LabelSize& size,
                         bool tilesEnabled) {
  pages_ = &pages;
  size_ = size;
  tilesEnabled_ = tilesEnabled;
  // Tiles of pages that left the batch go; the others are updated where they are.
  std::set<std::string> ids;
  for (const LabelPage& page : pages) ids.insert(page.id);
  for (auto it = tiles_.begin(); it != tiles_.end();) {
    if (ids.count(it->first) == 0) {
      // Later, not now: the tile may be in the middle of handling its own event.
      it->second->hide();
      it->second->deleteLater();
      it = tiles_.erase(it);
    } else {
      ++it;
    }
  }
  for (const LabelPage& page : pages) {
    if (LabelTile* made = tile(page.id)) {
      // A tile that is not showing jumps to its new opacity, so no fade is left to play when the
      // grid appears.
      made->display(page, size, made->isVisible());
      made->setEnabled(tilesEnabled);
    }
  }
  layoutTiles();
}

void LabelGrid::layoutTiles() {
  // Resize events can arrive before the first setPages().
  if (pages_ == nullptr) return;
  const int count = static_cast<int>(pages_->size());
  // Rounds up to whole rows: 9 pages in 4 columns take 3 rows, and the height is 8 + 900 + 48 + 24
  // = 980. The leading 8 must match the top offset in cellRect().
  const int rows = (count + columns() - 1) / columns();
  const int height = rows == 0 ? 0 : 8 + rows * kCellHeight + (rows - 1) * kSpacing + 24;
  // Comes before the scroll position is read, because a shorter canvas can force the scroll bar
  // back. That change may re-enter this function through scrollContentsBy().
  canvas_->resize(viewport()->width(), std::max(height, viewport()->height()));
  const int top = verticalScrollBar()->value();
  const QRect visible(0, top, viewport()->width(), viewport()->height());
  for (int index = 0; index < count; ++index) {
    const LabelPage& page = (*pages_)[static_cast<std::size_t>(index)];
    const QRect cell = cellRect(index);
    LabelTile* existing = tile(page.id);
    if (existing == nullptr) {
      // Only missing tiles are skipped when out of view. Existing ones are moved wherever they
      // are, since a new column count shifts their cells too.
      if (!cell.intersects(visible)) continue;
      existing = new LabelTile(toggle_, canvas_);
      existing->display(page, size_, false);
      existing->setEnabled(tilesEnabled_);
      tiles_[page.id] = existing;
    }
    existing->setGeometry(cell);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    existing->QWidget::show();
  }
  // Keyboard order follows the batch order.
  QWidget* previous = nullptr;
  // Tiles are created in the order they scroll into view, so the chain is rebuilt from the batch
  // each time, passing over pages that have no tile yet.
  for (const LabelPage& page : *pages_) {
    LabelTile* made = tile(page.id);
    if (made == nullptr) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, made);
    previous = made;
  }
}

void LabelGrid::resizeEvent(QResizeEvent* event) {
  // The base class goes first so that the viewport has its new size when the columns are counted.
  QScrollArea::resizeEvent(event);
  layoutTiles();
}

void LabelGrid::scrollContentsBy(int dx, int dy) {
  QScrollArea::scrollContentsBy(dx, dy);
  layoutTiles();
}

}  // namespace pellora::ui
