#include "app/ui/demo_printer_window.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/frame/accessibility.h"
#include "app/ui/theme.h"

namespace pellora::ui {
namespace {

// Card geometry in logical pixels.
constexpr int kSide = 16;          // space between the window's edges and the cards
constexpr int kGap = 6;            // half the space between two cards
constexpr int kPadding = 12;       // inside a card
constexpr int kPicture = 240;      // the picture's box: this wide
constexpr int kPictureTall = 300;  // and at most this tall
constexpr int kTextLines = 44;     // the model over the number and time

// What the list keeps per label.
enum Role { kModel = Qt::UserRole, kLine };

// A printed label as a card: the picture on its white paper with a thin border, the model in
// body strong, then "Label N · time" in the secondary colour. The current item gets an accent
// border while the list has the keyboard focus.
class LabelCardDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& /*option*/, const QModelIndex& index) const override {
    const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
    const int tall = picture.isNull() ? 0 : qRound(picture.height() / picture.devicePixelRatio());
    // As wide as the card needs at least; the list stretches every card to its own width.
    return {kPicture + 2 * kPadding + 2 * kSide, 2 * kGap + 2 * kPadding + tall + 8 + kTextLines};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QPalette& palette = option.palette;
    const QRectF card =
        QRectF(option.rect).adjusted(kSide + 0.5, kGap + 0.5, -kSide - 0.5, -kGap - 0.5);
    const bool current = option.state.testFlag(QStyle::State_HasFocus) ||
                         (option.state.testFlag(QStyle::State_Selected) &&
                          option.state.testFlag(QStyle::State_Active));
    QPainterPath outline;
    outline.addRoundedRect(card, 6, 6);
    painter->fillPath(outline, palette.color(option.state.testFlag(QStyle::State_MouseOver)
                                                 ? QPalette::AlternateBase
                                                 : QPalette::Base));
    painter->setPen(
        QPen(current ? palette.color(QPalette::Highlight) : palette.color(QPalette::Mid),
             current ? 2 : 1));
    painter->drawPath(outline);

    const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
    const QSizeF size =
        picture.isNull() ? QSizeF() : QSizeF(picture.size()) / picture.devicePixelRatio();
    const QRectF paper(card.center().x() - size.width() / 2, card.top() + kPadding, size.width(),
                       size.height());
    if (!picture.isNull()) {
      painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter->fillRect(paper, Qt::white);
      painter->drawPixmap(paper, picture, QRectF(picture.rect()));
      painter->setPen(QPen(palette.color(QPalette::Mid), 1));
      painter->setBrush(Qt::NoBrush);
      painter->drawRect(paper.adjusted(-0.5, -0.5, 0.5, 0.5));
    }

    const QRectF text(card.left() + kPadding, paper.bottom() + 8, card.width() - 2 * kPadding,
                      kTextLines);
    const QFont strong = typeFont(TypeStyle::bodyStrong, option.font);
    const QFont caption = typeFont(TypeStyle::caption, option.font);
    painter->setFont(strong);
    painter->setPen(palette.color(QPalette::Text));
    const QFontMetrics strongMetrics(strong);
    painter->drawText(QRectF(text.left(), text.top(), text.width(), strongMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      strongMetrics.elidedText(index.data(kModel).toString(), Qt::ElideRight,
                                               qRound(text.width())));
    painter->setFont(caption);
    painter->setPen(palette.color(QPalette::PlaceholderText));
    const QFontMetrics captionMetrics(caption);
    painter->drawText(QRectF(text.left(), text.top() + strongMetrics.height() + 2, text.width(),
                             captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(index.data(kLine).toString(), Qt::ElideRight,
                                                qRound(text.width())));
    painter->restore();
  }
};

// The picture scaled into the card's box, keeping its aspect ratio, at the screen's pixel ratio.
QPixmap thumbnail(const QImage& image, qreal ratio) {
  if (image.isNull()) return {};
  const QSize box = QSize(kPicture, kPictureTall) * ratio;
  QImage scaled = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QPixmap pixmap = QPixmap::fromImage(scaled);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

// Seconds matter: a run prints several labels within one minute.
QString timeText(const QDateTime& time) {
  return time.toString(QStringLiteral("HH:mm:ss"));
}

}  // namespace

DemoPrinterWindow::DemoPrinterWindow(const QString& folder, QWidget* parent)
    : QWidget(parent, Qt::Window) {
  installAccessibilityFactory();
  setWindowTitle(kTitle);
  setAccessibleName(kTitle);
  // Opening beside the main window must not take the keyboard from it.
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  // Closing this window only hides it; the program ends with its main window.
  setAttribute(Qt::WA_QuitOnClose, false);
  // Room for a card and the list's scroll bar.
  const int wide =
      kPicture + 2 * kPadding + 2 * kSide + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
  setMinimumSize(wide, 320);
  resize(wide + 16, 640);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, kSide, 0, 0);
  column->setSpacing(8);

  auto* heading = new HeadingLabel(kTitle);
  heading->setFont(typeFont(TypeStyle::subtitle, font()));
  heading->setContentsMargins(kSide, 0, kSide, 0);
  column->addWidget(heading);

  intro_ = new QLabel(folder.isEmpty()
                          ? tr("Labels appear here as the virtual printers print them.")
                          : tr("Labels appear here as the virtual printers print them. Each is "
                               "also saved as a picture in:\n%1")
                                .arg(folder));
  intro_->setWordWrap(true);
  intro_->setFont(typeFont(TypeStyle::caption, font()));
  intro_->setForegroundRole(QPalette::PlaceholderText);
  intro_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  intro_->setContentsMargins(kSide, 0, kSide, 0);
  column->addWidget(intro_);

  stack_ = new QStackedWidget;
  empty_ = new QLabel(tr("Nothing printed yet."));
  empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  empty_->setContentsMargins(kSide, 24, kSide, 0);
  empty_->setFont(typeFont(TypeStyle::body, font()));
  empty_->setForegroundRole(QPalette::PlaceholderText);
  stack_->addWidget(empty_);

  list_ = new QListWidget;
  list_->setAccessibleName(tr("Printed labels"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setBackgroundRole(QPalette::Window);
  list_->viewport()->setBackgroundRole(QPalette::Window);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setUniformItemSizes(false);
  list_->setResizeMode(QListView::Adjust);
  list_->setMouseTracking(true);
  list_->setItemDelegate(new LabelCardDelegate(list_));
  stack_->addWidget(list_);
  column->addWidget(stack_, 1);
}

QString DemoPrinterWindow::accessibleText(const DemoLabel& label) {
  return tr("Label %1, %2, printed at %3").arg(label.number).arg(label.model, timeText(label.time));
}

void DemoPrinterWindow::addLabel(const DemoLabel& label) {
  const qreal ratio = devicePixelRatioF();
  auto* item = new QListWidgetItem;
  item->setData(Qt::DecorationRole, thumbnail(label.image, ratio));
  item->setData(kModel, label.model);
  item->setData(kLine, tr("Label %1 · %2").arg(label.number).arg(timeText(label.time)));
  item->setData(Qt::AccessibleTextRole, accessibleText(label));
  item->setData(Qt::ToolTipRole, accessibleText(label));
  // Newest on top. At the top, the view shows it; further down, the labels being looked at stay
  // where they are on screen.
  QScrollBar* bar = list_->verticalScrollBar();
  const int scrolled = bar->value();
  list_->insertItem(0, item);
  while (list_->count() > kKept) delete list_->takeItem(list_->count() - 1);
  if (scrolled == 0) {
    list_->scrollToTop();
  } else {
    list_->doItemsLayout();
    bar->setValue(scrolled + list_->visualItemRect(list_->item(1)).top() -
                  list_->visualItemRect(item).top());
  }
  stack_->setCurrentWidget(list_);
}

int DemoPrinterWindow::count() const {
  return list_->count();
}

void DemoPrinterWindow::placeBeside(const QWidget& main) {
  const QScreen* screen = main.screen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  const QRect beside = main.frameGeometry();
  const QSize own = frameGeometry().size().expandedTo(size());
  constexpr int kSpace = 12;
  const int top = std::clamp(beside.top(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - own.height()));
  if (beside.right() + kSpace + own.width() <= available.right() + 1) {
    move(beside.right() + 1 + kSpace, top);
  } else if (beside.left() - kSpace - own.width() >= available.left()) {
    move(beside.left() - kSpace - own.width(), top);
  }
}

}  // namespace pellora::ui
