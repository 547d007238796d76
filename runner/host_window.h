#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>

#include "async/event_loop.h"
#include "engine/project.h"
#include "engine/view_controller.h"

namespace pellora::runner {

// The program's main window: it hosts the engine's view, registers the plug-ins, shows itself
// once the first frame is drawn, and ends the program when it is closed.
class HostWindow final : public QWidget {
 public:
  HostWindow(EventLoop& loop, engine::Project project);
  ~HostWindow() override;

  // Creates the window, hidden, with `title` at `origin` and `size` in logical pixels (the
  // window system scales them by the screen's DPI), and the engine's view in it. False when the
  // view controller or the application module cannot be made ("Failed to create view
  // controller." on standard error).
  bool create(const QString& title, QPoint origin, QSize size);

  // When set, closing the window ends the program's loop with exit code 0.
  void setQuitOnClose(bool quit) { quitOnClose_ = quit; }

  engine::ViewController* viewController() const { return viewController_.get(); }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool onCreated();
  void onDestroyed();
  void attachContent(QWidget* content);
  void registerPlugins(engine::Engine& engine);
  // The message goes to the engine (and its delegates) first; a result ends it there.
  bool offerMessage(std::uint32_t message, engine::WParam wparam, engine::LParam lparam);

  EventLoop& loop_;
  engine::Project project_;
  std::unique_ptr<engine::ViewController> viewController_;
  bool quitOnClose_ = false;
};

}  // namespace pellora::runner
