#pragma once

#include <QLabel>
#include <QPalette>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;

namespace pellora::ui::frame {

// A bordered card: an icon, the title over the subtitle, and trailing controls at the right.
// A pressable card is one control, named by its title, that calls its callback on a click, the
// space bar or Enter.
class SettingCard : public QWidget {
 public:
  SettingCard(char16_t icon, const QString& title, const QString& subtitle,
              QWidget* parent = nullptr);
  void setTitle(const QString& title);
  void setSubtitle(const QString& subtitle);
  QString title() const;
  QString subtitle() const;
  // Tints the icon with a palette role instead of the primary text colour.
  void setIconRole(std::optional<QPalette::ColorRole> role);
  void addTrailing(QWidget* control);
  // Makes the card pressable (a callback) or not (none).
  void setOnPressed(std::function<void()> onPressed);
  bool pressable() const { return static_cast<bool>(onPressed_); }
  // The card accepts presses only while `enabled`; the look follows.
  void setPressEnabled(bool enabled);
  // Presses the card as a click would.
  void press();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateIcon();

  char16_t glyph_;
  std::optional<QPalette::ColorRole> iconRole_;
  QLabel* icon_;
  QLabel* title_;
  QLabel* subtitle_;
  QHBoxLayout* trailing_;
  std::function<void()> onPressed_;
  bool pressEnabled_ = true;
  bool pressedDown_ = false;
};

}  // namespace pellora::ui::frame
