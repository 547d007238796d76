#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/controller/delivery.h"
#include "app/core/app_data_folder.h"
#include "app/core/device_map.h"
#include "app/core/file_picker.h"
#include "app/core/label_page.h"
#include "app/core/print_settings.h"
#include "app/core/printer_device.h"
#include "app/core/stated_number.h"
#include "app/core/subscription.h"
#include "app/services/bluetooth/bluetooth_printer.h"
#include "app/services/bluetooth/low_energy_client.h"
#include "app/services/rendering/label_renderer.h"
#include "async/event_loop.h"
#include "async/task.h"

namespace pellora {

// The one application state object and its command set. Screens read its state, call its
// operations and render again whenever it announces a change. Everything happens on the event
// loop; operations interleave only where they wait.
class LabelController {
 public:
  using Listener = std::function<void()>;

  // Turns one imported file into its label pages (see LabelRenderer::render).
  using RenderSource =
      std::function<Task<std::vector<LabelPage>>(SourceFile source, PrintSettings settings)>;

  // Builds the initial state; reads nothing from disk. Printers are reached through `lowEnergy`
  // (the Low Energy model) and the classic-Bluetooth client (the others), which must be attached
  // to the plug-in's messenger before a classic printer is searched for or printed to. Files are
  // rendered by the controller's LabelRenderer unless `render` is given (tests count renders or
  // make them fail through it); its PDF helper runs as `pdfHelper` says.
  LabelController(EventLoop& loop, const AppDataFolder& folder, FilePicker& picker,
                  LowEnergyClient& lowEnergy, RenderSource render = {},
                  PdfHelperOptions pdfHelper = PdfHelperOptions::installed());
  LabelController(const LabelController&) = delete;
  LabelController& operator=(const LabelController&) = delete;

  // --- state ---------------------------------------------------------------------------------
  const PrintSettings& settings() const { return settings_; }
  const std::vector<SourceFile>& sources() const { return sources_; }
  const std::vector<LabelPage>& pages() const { return pages_; }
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
  // Listeners are called in the order they were added. A listener is called until its
  // subscription ends or is destroyed; ending one after the controller is gone does nothing. One
  // may add or end listeners while it is called; the change takes effect from the next
  // announcement.
  [[nodiscard]] Subscription addListener(Listener listener);
  void changed();

  // --- start-up and the settings file --------------------------------------------------------
  // Loads "preferences.json" if there is one. Never fails: a file that cannot be used leaves a
  // status message, and what was read before the fault stays applied.
  Task<void> initialize();

  // --- the batch ------------------------------------------------------------------------------
  // Imports the files the user picks in the file dialog. Never fails: problems end in the
  // error bar, and the batch stays as it was.
  Task<void> importFiles();
  // Imports files given by path, as dropped on the window: the same limits and messages as
  // importFiles, without the dialog. Does nothing while blocked or for no files.
  Task<void> importDropped(std::vector<PickedFile> files);
  // Reads, checks and renders `picked` onto the end of the batch. Throws on any failure, with
  // the batch unchanged.
  Task<void> _addFiles(std::vector<PickedFile> picked);
  // Adds the generated test label to the batch.
  Task<void> addTestLabel();
  // Applies new settings: renders the batch again when the label changes, saves, and forgets
  // the printers found for the old settings.
  Task<void> updateSettings(PrintSettings settings);
  // Includes or excludes the page with this id.
  void toggle(const std::string& pageId);
  // Copies of each included page, clamped to 1..99.
  void setCopies(int copies);
  // Empties the batch.
  void clear();
  int selectedCount() const;

  static constexpr std::uint64_t kMaxFileBytes = 41'943'040;
  static constexpr std::uint64_t kMaxBatchBytes = 83'886'080;
  static constexpr std::size_t kMaxBatchPages = 60;

  // --- printer choice and report ------------------------------------------------------------
  // The printer chosen for the current model, if any.
  std::optional<PrinterDevice> device() const;
  // Searches for printers of the current model; the result lands in `found`. Never fails.
  Task<void> findPrinters();
  // Chooses `device` for the current model and saves the choice. Never fails.
  Task<void> selectDevice(PrinterDevice device);
  // Opens the system's Bluetooth pairing picker. Never fails.
  Task<void> openPairing();
  // The text for a support request about the last classic printer connection, or none.
  std::optional<std::string> printerReport() const;

  // --- printing -------------------------------------------------------------------------------
  bool canPrint() const;
  // Prints every included page `copies` times on the chosen printer. Never fails: the outcome
  // ends in the status and error bars.
  Task<void> printLabels();
  // Asks a running print to stop after the current Bluetooth write.
  void cancel();

  BluetoothPrinter& printer() { return printer_; }
  Delivery& delivery() { return delivery_; }

  // --- errors --------------------------------------------------------------------------------
  // Closes the error bar.
  void clearError();

  // The largest settings file the loader reads. Ours are a few hundred bytes; anything near
  // this size is not one of ours, and reading it whole would only risk memory.
  static constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

 private:
  // Tests reach the private steps below through this class of theirs.
  friend class LabelControllerProbe;

  // "preferences.json" in the per-user application data folder. Throws when the platform cannot
  // name that folder.
  std::filesystem::path _settingsFile() const;

  // Writes the current settings and printer choices. Never fails: a failure leaves a status
  // message and the settings stay in effect for this session. Does not announce a change.
  Task<void> _save();

  // Every page of `list`, rendered with `settings`, keeping the include flags of pages that
  // already exist. Changes nothing of the controller.
  Task<std::vector<LabelPage>> _renderSources(std::vector<SourceFile> list, PrintSettings settings);

  // Records a failure for the error bar: a PrintProblem's own message, otherwise `fallback`.
  // Writes "Pellora: {failure}" to the diagnostic log. Does not announce the change.
  void _error(std::exception_ptr failure, std::string_view fallback);

  [[maybe_unused]] EventLoop& loop_;
  const AppDataFolder& folder_;
  FilePicker& picker_;
  LabelRenderer renderer_;
  RenderSource render_;
  BluetoothPrinter printer_;
  Delivery delivery_{printer_};

  PrintSettings settings_;
  std::vector<SourceFile> sources_;
  std::vector<LabelPage> pages_;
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

  // Shared with the subscriptions, which reach it only while the controller lives.
  struct Listeners {
    std::vector<std::pair<std::uint64_t, Listener>> entries;
    std::uint64_t next = 1;
  };
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

// "preferences.json" in `folder`. Throws when the platform cannot name the folder.
std::filesystem::path settingsFileIn(const AppDataFolder& folder);

// Texts of this part of the controller, as the user sees them.
inline constexpr std::string_view kSettingsNotLoaded =
    "Saved settings could not be loaded. Your files are unchanged.";
inline constexpr std::string_view kSettingsNotSaved =
    "Settings could not be saved. You can still print in this session.";
inline constexpr const char* kFilesTooLarge =
    "Use files smaller than 40 MB, up to 80 MB in one batch.";
inline constexpr const char* kTooManyPages = "Add up to 60 pages at a time.";
static_assert(statesNumber(kTooManyPages, LabelController::kMaxBatchPages));
static_assert(statesNumber(kFilesTooLarge, LabelController::kMaxFileBytes / (1024 * 1024)));
static_assert(statesNumber(kFilesTooLarge, LabelController::kMaxBatchBytes / (1024 * 1024)));
inline constexpr std::string_view kCannotOpenFiles =
    "Cannot open these files. Try a PDF, PNG or JPEG.";
inline constexpr std::string_view kTestLabelFailed = "Could not prepare the test label.";
inline constexpr std::string_view kPreviewsFailed =
    "Could not update the label previews. Try a different file.";
inline constexpr std::string_view kPrintInterrupted =
    "Printing was interrupted. Check the paper before printing again.";
inline constexpr std::string_view kStopping = "Stopping after the current Bluetooth write…";
inline constexpr std::string_view kNoPairedPrinter =
    "No paired printer found. Pair this exact model in Bluetooth settings, then search again.";
inline constexpr std::string_view kNoPrinterFound =
    "No printer found. Turn it on, keep it nearby and close other printing apps.";
inline constexpr std::string_view kSearchFailed =
    "Cannot search for printers. Turn on Bluetooth and allow nearby-device access.";
inline constexpr std::string_view kPairingFailed =
    "Open your device’s Bluetooth settings and pair the printer there.";

}  // namespace pellora
