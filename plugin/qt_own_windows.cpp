// The plug-in's own windows on Qt Widgets.
#include <QApplication>
#include <QPointer>
#include <utility>

#include "plugin/device_picker_window.h"
#include "plugin/own_windows.h"
#include "plugin/pin_pair_dialog.h"

namespace kelvaro {

namespace {

// The picker window deletes itself when it closes; the view only follows it.
class QtDevicePickerView final : public DevicePickerView {
 public:
  explicit QtDevicePickerView(DevicePickerWindow* window) : window_(window) {}

  void AddDevice(const std::string& id, const std::string& name,
                 const std::string& address) override {
    // QPointer turns null once the window is destroyed, so this and the calls below then do
    // nothing.
    if (window_) window_->AddDevice(id, name, address);
  }
  void RemoveDevice(const std::string& id) override {
    if (window_) window_->RemoveDevice(id);
  }
  void Show() override {
    if (window_) window_->show();
  }
  void Close() override {
    if (window_) window_->close();
  }

 private:
  QPointer<DevicePickerWindow> window_;
};

}  // namespace

// The picker's own check answers for the PIN windows as well.
bool CanShowOwnWindows() {
  return DevicePickerWindow::CanShow();
}

// The window has no other owner here: dropping the returned view neither closes nor deletes it, so
// a caller that wants it gone must call Close first.
std::unique_ptr<DevicePickerView> OpenDevicePicker(
    std::function<void(std::optional<std::string> id)> done) {
  return std::make_unique<QtDevicePickerView>(new DevicePickerWindow(std::move(done)));
}

std::shared_ptr<PinPrompt> OwnPinPrompt(std::ostream& log) {
  // The dialog keeps only a pointer to `log`.
  return std::make_shared<PinPairDialog>(log);
}

}  // namespace kelvaro
