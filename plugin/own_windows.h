#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "plugin/pin_prompt.h"

namespace kelvaro {

// The plug-in's own windows, for what the system offers none of: a device picker and the PIN
// questions. A build with Qt shows them on Qt Widgets (qt_own_windows.cpp); a build without Qt
// has none (no_own_windows.cpp), and the plug-in answers as it does in a process that cannot
// show windows. UI thread only.

// An open device picker: the devices discovery finds come and go in it while it is open.
class DevicePickerView {
 public:
  DevicePickerView() = default;
  virtual ~DevicePickerView() = default;
  DevicePickerView(const DevicePickerView&) = delete;
  DevicePickerView& operator=(const DevicePickerView&) = delete;

  // Lists a device, or updates its entry; forgets one. Nothing once the window is closed.
  virtual void AddDevice(const std::string& id, const std::string& name,
                         const std::string& address) = 0;
  virtual void RemoveDevice(const std::string& id) = 0;
  virtual void Show() = 0;
  // Closes the window, which calls its `done` with no device.
  virtual void Close() = 0;
};

// Whether this process can show the plug-in's windows.
bool CanShowOwnWindows();

// Opens a device picker, not yet shown; `done` is called once, when it closes, with the chosen
// device's id or none. Only when CanShowOwnWindows().
std::unique_ptr<DevicePickerView> OpenDevicePicker(
    std::function<void(std::optional<std::string> id)> done);

// The PIN questions of the plug-in's own windows; their diagnostic lines go to `log`, which must
// outlive them.
std::shared_ptr<PinPrompt> OwnPinPrompt(std::ostream& log);

}  // namespace kelvaro
