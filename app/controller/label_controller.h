#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/app_data_folder.h"
#include "app/core/async/event_loop.h"
#include "app/core/async/task.h"
#include "app/core/device_map.h"
#include "app/core/print_settings.h"
#include "app/core/printer_device.h"

namespace pellora {

// The one application state object and its command set. Screens read its state, call its
// operations and render again whenever it announces a change. Everything happens on the event
// loop; operations interleave only where they wait.
class LabelController {
 public:
  using Listener = std::function<void()>;
  using ListenerId = std::uint64_t;

  // Builds the initial state; reads nothing from disk.
  LabelController(EventLoop& loop, const AppDataFolder& folder);
  LabelController(const LabelController&) = delete;
  LabelController& operator=(const LabelController&) = delete;

  // --- state ---------------------------------------------------------------------------------
  const PrintSettings& settings() const { return settings_; }
  const std::vector<PrinterDevice>& found() const { return found_; }
  // The printer chosen for each model, by profile id.
  const DeviceMap& devices() const { return devices_; }
  bool busy() const { return busy_; }
  bool printing() const { return printing_; }
  bool searching() const { return searching_; }
  // The last print run failed and none has completed since.
  bool interrupted() const { return interrupted_; }
  const std::optional<std::string>& statusText() const { return statusText_; }
  const std::optional<std::string>& errorText() const { return errorText_; }
  int copies() const { return copies_; }
  int sent() const { return sent_; }
  int total() const { return total_; }
  double progress() const { return progress_; }

  // --- change notification -------------------------------------------------------------------
  // Listeners are called in the order they were added. One may add or remove listeners while it
  // is called; the change takes effect from the next announcement.
  ListenerId addListener(Listener listener);
  void removeListener(ListenerId id);
  void changed();

  // --- start-up and the settings file --------------------------------------------------------
  // Loads "preferences.json" if there is one. Never fails: a file that cannot be used leaves a
  // status message, and what was read before the fault stays applied.
  Task<void> initialize();

  // "preferences.json" in the per-user application data folder. Throws when the platform cannot
  // name that folder.
  std::filesystem::path _settingsFile() const;

  // Writes the current settings and printer choices. Never fails: a failure leaves a status
  // message and the settings stay in effect for this session. Does not announce a change.
  Task<void> _save();

  // --- errors --------------------------------------------------------------------------------
  // Records a failure for the error bar: a PrintProblem's own message, otherwise `fallback`.
  // Writes "Pellora: {failure}" to the diagnostic log. Does not announce the change.
  void _error(std::exception_ptr failure, std::string_view fallback);

  // Closes the error bar.
  void clearError();

  // The largest settings file the loader reads. Ours are a few hundred bytes; anything near
  // this size is not one of ours, and reading it whole would only risk memory.
  static constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

 private:
  [[maybe_unused]] EventLoop& loop_;
  const AppDataFolder& folder_;

  PrintSettings settings_;
  std::vector<PrinterDevice> found_;
  DeviceMap devices_;
  bool busy_ = false;
  bool printing_ = false;
  bool searching_ = false;
  bool interrupted_ = false;
  std::optional<std::string> statusText_;
  std::optional<std::string> errorText_;
  int copies_ = 1;
  int sent_ = 0;
  int total_ = 0;
  double progress_ = 0.0;

  std::vector<std::pair<ListenerId, Listener>> listeners_;
  ListenerId nextListener_ = 1;
};

// Texts of this part of the controller, as the user sees them.
inline constexpr std::string_view kSettingsNotLoaded =
    "Saved settings could not be loaded. Your files are unchanged.";
inline constexpr std::string_view kSettingsNotSaved =
    "Settings could not be saved. You can still print in this session.";

}  // namespace pellora
