/*
 * Lays out a page heading: the title and subtitle form a block that takes the spare width, and the
 * actions stand beside it at its bottom edge. The subtitle label exists from the start but stays
 * hidden until a text is set.
 */
#include "app/ui/frame/page_title.h"

#include <QBoxLayout>

#include "app/ui/frame/accessibility.h"
#include "app/ui/frame/styles.h"

namespace pellora::ui::frame {

PageTitle::PageTitle(const QString& title, QWidget* parent)
    : QWidget(parent),
      title_(new HeadingLabel(title)),
      subtitle_(new QLabel),
      actions_(new QHBoxLayout) {
  useTitleStyle(title_);
  useSecondaryColour(subtitle_);
  subtitle_->hide();
  auto* block = new QVBoxLayout;
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(2);
  block->addWidget(title_);
  block->addWidget(subtitle_);
  actions_->setSpacing(8);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPageMargin, 28, kPageMargin, 12);
  row->addLayout(block, 1);
  row->addLayout(actions_);
  row->setAlignment(actions_, Qt::AlignBottom);
}

void PageTitle::setSubtitle(const std::optional<QString>& subtitle) {
  // An empty string still counts as a value and shows a blank label; passing none hides the label
  // and leaves its old text in place.
  subtitle_->setVisible(subtitle.has_value());
  if (subtitle) subtitle_->setText(*subtitle);
}

void PageTitle::addAction(QWidget* action) {
  actions_->addWidget(action, 0, Qt::AlignBottom);
}

}  // namespace pellora::ui::frame
