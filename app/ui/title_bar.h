#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;

namespace pellora::ui {

// A caption button of the title bar, drawn for the theme: minimise, maximise, restore or close.
class CaptionButton final : public QAbstractButton {
 public:
  CaptionButton(char16_t glyph, const QString& name, bool close, QWidget* parent = nullptr);
  void setGlyph(char16_t glyph, const QString& name);
  char16_t glyph() const { return glyph_; }

  QSize sizeHint() const override { return {46, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  char16_t glyph_;
  bool close_;
};

// Minimise, maximise or restore, and close. Whether the window is maximised is learnt only from
// the window's own state-change events (not read at start): the middle button then shows restore.
class WindowButtons final : public QWidget {
 public:
  explicit WindowButtons(QWidget* parent = nullptr);
  ~WindowButtons() override;

  bool maximized() const { return maximized_; }
  CaptionButton* maximizeButton() const { return maximize_; }
  CaptionButton* closeButton() const { return close_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void subscribe();
  void render();

  QPointer<QWidget> window_;
  bool maximized_ = false;
  CaptionButton* minimize_;
  CaptionButton* maximize_;
  CaptionButton* close_;
};

// The custom title bar: the application icon (16 pixels, corner radius 4) and the title at the
// left, the window buttons at the right. Pressing and dragging moves the window through the
// window system (by hand where the window system refuses); a double click maximises or restores.
class TitleBar final : public QWidget {
 public:
  TitleBar(const QPixmap& icon, const QString& title, QWidget* parent = nullptr);

  WindowButtons* windowButtons() const { return buttons_; }

  // The icon drawn with rounded corners, at 16 logical pixels for this device pixel ratio.
  static QPixmap roundedIcon(const QPixmap& icon, qreal devicePixelRatio);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QPixmap sourceIcon_;
  QLabel* icon_;
  QLabel* title_;
  WindowButtons* buttons_;
  // Where the pointer held the window, while moving it by hand.
  std::optional<QPoint> manualMove_;
};

}  // namespace pellora::ui
