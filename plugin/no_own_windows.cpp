// A build without a window toolkit: the plug-in has no windows of its own. The picker reports
// that it cannot open, and every PIN question is answered at once with no PIN, as the windows
// do in a process that cannot show them.
#include <ostream>
#include <utility>

#include "plugin/own_windows.h"

namespace kelvaro {

namespace {

class NoPinWindows final : public PinPrompt {
 public:
  explicit NoPinWindows(std::ostream& log) : log_(&log) {}

  void GetPin(std::function<void(std::string pin)> done) override {
    *log_ << "PinPairDialog: Failed to create window" << std::endl;
    done({});
  }
  void ConfirmPin(const std::string&, std::function<void(bool accepted)> done) override {
    *log_ << "PinPairDialog: Failed to create window" << std::endl;
    done(false);
  }

 private:
  std::ostream* log_;
};

}  // namespace

bool CanShowOwnWindows() {
  return false;
}

std::unique_ptr<DevicePickerView> OpenDevicePicker(
    std::function<void(std::optional<std::string>)>) {
  return nullptr;
}

std::shared_ptr<PinPrompt> OwnPinPrompt(std::ostream& log) {
  return std::make_shared<NoPinWindows>(log);
}

}  // namespace kelvaro
