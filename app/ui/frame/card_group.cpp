/*
 * Stacks cards under a strong heading, in the order addCard() receives them, using an inner layout
 * so that the 4 pixels between cards stay independent of the 8 below the heading.
 */
#include "app/ui/frame/card_group.h"

#include <QBoxLayout>

#include "app/ui/frame/accessibility.h"
#include "app/ui/frame/styles.h"

namespace pellora::ui::frame {

CardGroup::CardGroup(const QString& title, bool first, QWidget* parent)
    : QWidget(parent), heading_(new HeadingLabel(title)), cards_(new QVBoxLayout) {
  useStrongStyle(heading_);
  cards_->setContentsMargins(0, 0, 0, 0);
  cards_->setSpacing(4);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, first ? 0 : 32, 0, 0);
  column->setSpacing(8);
  column->addWidget(heading_);
  column->addLayout(cards_);
}

void CardGroup::addCard(QWidget* card) {
  cards_->addWidget(card);
}

}  // namespace pellora::ui::frame
