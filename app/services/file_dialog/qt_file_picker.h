#pragma once

#include <QPointer>
#include <QString>
#include <string>
#include <vector>

#include "app/core/file_picker.h"
#include "async/event_loop.h"

class QFileDialog;
class QWidget;

namespace pellora {

// The file-open dialog of the platform, through Qt: several existing files, filtered by the
// given extensions. It opens window-modal without blocking the event loop and completes when the
// user picks or cancels. One dialog at a time.
class QtFilePicker final : public FilePicker {
 public:
  // `parent` is the window the dialog belongs to, or null.
  QtFilePicker(EventLoop& loop, QWidget* parent = nullptr);
  ~QtFilePicker() override;

  Task<std::vector<PickedFile>> pickFiles(std::vector<std::string> extensions) override;

  // The dialog being shown, if any (tests drive it).
  QFileDialog* dialog() const { return dialog_; }

  // "Labels (*.pdf *.png …)" for the given extensions.
  static QString nameFilter(const std::vector<std::string>& extensions);

 private:
  EventLoop& loop_;
  QWidget* parent_;
  QPointer<QFileDialog> dialog_;
};

}  // namespace pellora
