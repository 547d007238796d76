/*
 * Builds a scrolling page from a title, a notices widget and a column that callers fill from top
 * to bottom. The content follows the viewport's width, and a final stretch takes the spare height
 * so that the rows stay at the top.
 */
#include "app/ui/frame/settings_list.h"

#include <QBoxLayout>

#include "app/ui/frame/page_title.h"
#include "app/ui/frame/styles.h"

namespace pellora::ui::frame {

SettingsList::SettingsList(const QString& title, QWidget* notices, QWidget* parent)
    : QScrollArea(parent), column_(new QVBoxLayout) {
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setBackgroundRole(QPalette::Window);
  auto* page = new QVBoxLayout(content);
  page->setContentsMargins(0, 0, 0, 8);
  page->setSpacing(0);
  page->addWidget(new PageTitle(title));
  // Adding the widget makes `content` its parent, so the page owns `notices` from here on.
  page->addWidget(notices);
  auto* holder = new QWidget;
  // The limit includes both side margins: 1000 + 2 * 40 = 1080 leaves 1000 pixels for the column.
  holder->setMaximumWidth(1000 + 2 * kPageMargin);
  column_->setContentsMargins(kPageMargin, 8, kPageMargin, 0);
  column_->setSpacing(0);
  holder->setLayout(column_);
  page->addWidget(holder);
  page->addStretch(1);
  holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setWidget(content);
  viewport()->setBackgroundRole(QPalette::Window);
}

void SettingsList::addToColumn(QWidget* widget) {
  column_->addWidget(widget);
}
void SettingsList::addSpacing(int pixels) {
  column_->addSpacing(pixels);
}

}  // namespace pellora::ui::frame
