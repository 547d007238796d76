#include "app/ui/pages/notice_bars.h"

#include <QBoxLayout>

#include "app/ui/frame/styles.h"

namespace pellora::ui {

NoticeBars::NoticeBars(LabelController& controller, bool messages, QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      messages_(messages),
      error_(new frame::NoticeBar(frame::NoticeBar::Severity::error)),
      info_(new frame::NoticeBar(frame::NoticeBar::Severity::information)) {
  error_->setTitle(QStringLiteral("Something went wrong"));
  error_->setOnClose([this] { controller_.clearError(); });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(frame::kPageMargin, 0, frame::kPageMargin, 0);
  column->setSpacing(8);
  column->addWidget(error_);
  column->addWidget(info_);
  listening_ = controller_.addListener([this] { render(); });
  render();
}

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
  layout()->setContentsMargins(frame::kPageMargin, 0, frame::kPageMargin, any ? 8 : 0);
  // A widget without a parent would open as a window of its own when shown: until it is put in
  // a page, only hiding is passed on (a page shows its children when it takes them).
  if (parentWidget() || !any) setVisible(any);
}

}  // namespace pellora::ui
