#pragma once

#include <QWidget>
#include <functional>
#include <vector>

namespace pellora::engine {

// The surface the application draws into. A frame counts once the application has put its
// content in: the next-frame callbacks run after the first such frame is drawn (on screen, or,
// while the window is still hidden, into an offscreen picture).
class EngineView final : public QWidget {
 public:
  explicit EngineView(QWidget* parent = nullptr);

  // `callback` runs once, on a later turn of the loop, after the next frame is drawn.
  void addNextFrameCallback(std::function<void()> callback);
  // Draws a frame now: on screen when visible, otherwise into an offscreen picture.
  void forceRedraw();
  // Frames drawn with content so far.
  int framesDrawn() const { return frames_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  bool hasContent() const;
  void frameDrawn();

  std::vector<std::function<void()>> nextFrame_;
  int frames_ = 0;
  bool redrawQueued_ = false;
};

}  // namespace pellora::engine
