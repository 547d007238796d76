#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QScrollArea>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/core/label_page.h"
#include "app/core/label_size.h"

namespace pellora::ui {

// The white card that shows one label's preview: the label size's aspect ratio, a 4-pixel
// white rim, corner radius 3, a faint border and a soft shadow (blur 6, or 10 while the pointer
// is over its tile). Mouse presses pass through to the tile.
class PreviewCard : public QWidget {
 public:
  static constexpr qreal kExcludedOpacity = 0.45;
  static constexpr int kFadeMilliseconds = 150;

  explicit PreviewCard(QWidget* parent = nullptr);
  void setPicture(const QImage& picture);
  void setAspect(qreal widthOverHeight);
  void setHovered(bool hovered);
  // Fades to fully opaque (included) or 45 % (excluded); `animate` false jumps there.
  void setIncluded(bool included, bool animate);

  qreal opacity() const { return opacity_; }
  qreal targetOpacity() const { return target_; }
  int blurRadius() const { return hovered_ ? 10 : 6; }
  const QImage& picture() const { return picture_; }
  // Where the card is drawn, inside this widget.
  QRectF cardRect() const;
  const QVariantAnimation& fade() const { return fade_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage picture_;
  qreal aspect_ = 1.0;
  bool hovered_ = false;
  qreal opacity_ = 1.0;
  qreal target_ = 1.0;
  QVariantAnimation fade_;
};

// The page's name in the caption style, at most two lines, cut with an ellipsis.
class TwoLineLabel : public QWidget {
 public:
  explicit TwoLineLabel(QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  // The lines as drawn at the present width.
  QStringList lines() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// One label of the batch: the whole tile is one control, "Include {name}", that includes or
// excludes the page; under the preview card a checkbox with the same name and the page name.
class LabelTile : public QAbstractButton {
 public:
  LabelTile(std::function<void(const std::string&)> toggle, QWidget* parent = nullptr);
  // Shows `page`; decodes its preview only when it changed.
  void display(const LabelPage& page, const LabelSize& size, bool animate);
  const std::string& pageId() const { return id_; }
  PreviewCard* card() const { return card_; }
  QCheckBox* checkBox() const { return check_; }
  TwoLineLabel* nameLabel() const { return name_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::function<void(const std::string&)> toggle_;
  std::string id_;
  std::vector<std::uint8_t> preview_;
  PreviewCard* card_;
  QCheckBox* check_;
  TwoLineLabel* name_;
};

// The scrolling grid of label tiles, one per page in batch order: cells at most 220 pixels
// wide (as many columns as fit), exactly 300 tall, 24 apart. A tile is made only when its cell
// first scrolls into view; tiles are kept and updated in place as the batch changes.
class LabelGrid : public QScrollArea {
 public:
  static constexpr int kMaxCellWidth = 220;
  static constexpr int kCellHeight = 300;
  static constexpr int kSpacing = 24;

  LabelGrid(std::function<void(const std::string&)> toggle, QWidget* parent = nullptr);
  // Shows `pages`, which must stay alive (the controller's batch); call again on every change.
  void setPages(const std::vector<LabelPage>& pages, const LabelSize& size, bool tilesEnabled);

  int columns() const;
  // The cell of the page at `index`, in the grid's content coordinates.
  QRect cellRect(int index) const;
  // The tile of a page, if it has been made.
  LabelTile* tile(const std::string& pageId) const;
  std::size_t tileCount() const { return tiles_.size(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void layoutTiles();

  std::function<void(const std::string&)> toggle_;
  // The controller's batch, read again on every layout; never copied (pages hold bitmaps).
  const std::vector<LabelPage>* pages_ = nullptr;
  LabelSize size_ = LabelSize::mm100x150;
  bool tilesEnabled_ = true;
  QWidget* canvas_;
  std::map<std::string, LabelTile*> tiles_;
};

}  // namespace pellora::ui
