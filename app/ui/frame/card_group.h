#pragma once

#include <QLabel>
#include <QWidget>

class QVBoxLayout;

namespace pellora::ui::frame {

// A group of cards under a heading, stacked closely; 32 pixels above unless it is the first.
class CardGroup : public QWidget {
 public:
  CardGroup(const QString& title, bool first, QWidget* parent = nullptr);
  void addCard(QWidget* card);
  QLabel* heading() const { return heading_; }

 private:
  QLabel* heading_;
  QVBoxLayout* cards_;
};

}  // namespace pellora::ui::frame
