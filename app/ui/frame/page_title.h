#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>

class QHBoxLayout;

namespace pellora::ui::frame {

// A page heading: the title, an optional subtitle under it and a row of actions at the right,
// aligned with the bottom of the title block.
class PageTitle : public QWidget {
 public:
  explicit PageTitle(const QString& title, QWidget* parent = nullptr);
  // Shows the subtitle, or hides it for none.
  void setSubtitle(const std::optional<QString>& subtitle);
  void addAction(QWidget* action);
  QLabel* subtitleLabel() const { return subtitle_; }

 private:
  QLabel* title_;
  QLabel* subtitle_;
  QHBoxLayout* actions_;
};

}  // namespace pellora::ui::frame
