#pragma once

#include <QScrollArea>
#include <QString>

class QVBoxLayout;

namespace pellora::ui::frame {

// A vertically scrolling settings-style page: the title, the notice bars (`notices`), then a column
// at most 1000 pixels wide, aligned to the top left.
class SettingsList : public QScrollArea {
 public:
  SettingsList(const QString& title, QWidget* notices, QWidget* parent = nullptr);
  void addToColumn(QWidget* widget);
  void addSpacing(int pixels);

 private:
  QVBoxLayout* column_;
};

}  // namespace pellora::ui::frame
