/*
 * Holds the state behind the label screen (sources, rendered pages, settings, chosen printers and
 * messages) and runs the operations that change it. Most operations are coroutines that return at
 * once if busy_ or searching_ is set, raise one of these flags before their first await, turn
 * failures into message texts, then lower the flag and call changed() so that listeners read the
 * new state. Imports and setting changes render into local values and store them only on success,
 * so a failure leaves the earlier pages standing. Printing hands copies of the selected bitmaps to
 * delivery_ and mirrors its progress.
 */
#include "app/controller/label_controller.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <system_error>

#include "app/core/preferences.h"
#include "app/core/print_problem.h"
#include "app/services/file_store.h"
#include "app/services/operating_system.h"
#include "app/services/rendering/test_label.h"

namespace pellora {

namespace {

// Rethrows to get at the exception's text, copied into a string before the handler ends. `failure`
// must not be null.
std::string describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Wall-clock time, used to make source ids. It can repeat or step back, so it is no measure of
// elapsed time.
std::int64_t microsecondsNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

LabelController::LabelController(EventLoop& loop, const AppDataFolder& folder, FilePicker& picker,
                                 LowEnergyClient& lowEnergy, RenderSource render,
                                 PdfHelperOptions pdfHelper)
    : loop_(loop),
      folder_(folder),
      picker_(picker),
      renderer_(loop, std::move(pdfHelper)),
      render_(std::move(render)),
      printer_(loop, lowEnergy) {
  // The default renderer captures `this`, so the controller must stay at its address. A `render`
  // passed in replaces only this call; _renderSources() still opens its batch on renderer_.
  if (!render_) {
    render_ = [this](SourceFile source, PrintSettings settings) {
      return renderer_.render(std::move(source), settings);
    };
  }
}

Subscription LabelController::addListener(Listener listener) {
  const std::uint64_t id = listeners_->next++;
  listeners_->entries.emplace_back(id, std::move(listener));
  // The subscription holds the list weakly: ending it after the controller has gone finds nothing
  // to lock and does nothing. Entries are found by id, since their positions shift as others are
  // removed.
  return Subscription([weak = std::weak_ptr<Listeners>(listeners_), id] {
    if (const auto listeners = weak.lock()) {
      std::erase_if(listeners->entries, [id](const auto& entry) { return entry.first == id; });
    }
  });
}

// Because a copy is walked, a listener added during the round is first called in the next one, and
// one removed during the round may still be called once more.
void LabelController::changed() {
  // A listener may add or end listeners; iterate over the list as it was.
  const auto listeners = listeners_->entries;
  for (const auto& [id, listener] : listeners) listener();
}

std::filesystem::path settingsFileIn(const AppDataFolder& folder) {
  // A forward slash on every platform, as the folder is named by the platform.
  return std::filesystem::path(folder.path().generic_u8string() + u8"/preferences.json");
}

std::filesystem::path LabelController::_settingsFile() const {
  return settingsFileIn(folder_);
}

// Loads the saved settings and chosen printers. A missing file is not a failure: the defaults
// stay, no message is set and no listener is called.
Task<void> LabelController::initialize() {
  try {
    const auto file = _settingsFile();
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    // exists() also returns false when the test itself fails, so the error is looked at first;
    // otherwise an unreadable folder would pass for a first run.
    if (error) throw std::system_error(error, "cannot test " + file.string());
    if (!exists) co_return;

    const LoadedPreferences loaded = decodePreferences(readFile(file, kMaxSettingsFileBytes));
    // What could be decoded is kept even when part of the file failed; the message then tells the
    // user so.
    if (loaded.settings) settings_ = *loaded.settings;
    for (const auto& [key, device] : loaded.devices) devices_.set(key, device);
    if (loaded.failed) statusText_ = std::string(kSettingsNotLoaded);
  } catch (const std::exception& error) {
    std::cerr << "Pellora: " << error.what() << std::endl;
    statusText_ = std::string(kSettingsNotLoaded);
  }
  changed();
}

// Does not throw for standard exceptions: a failed write becomes status text and the settings stay
// in force for this run. Calling changed() is left to the caller.
Task<void> LabelController::_save() {
  try {
    writeFileAtomically(_settingsFile(), encodePreferences(settings_, devices_));
  } catch (const std::exception& error) {
    std::cerr << "Pellora: " << error.what() << std::endl;
    statusText_ = std::string(kSettingsNotSaved);
  }
  co_return;
}

// A PrintProblem carries words meant for the user and is shown as it is; anything else shows
// `fallback`, with the detail going to stderr. Callers follow up with changed().
void LabelController::_error(std::exception_ptr failure, std::string_view fallback) {
  try {
    std::rethrow_exception(failure);
  } catch (const PrintProblem& problem) {
    errorText_ = problem.message();
  } catch (...) {
    errorText_ = std::string(fallback);
  }
  std::cerr << "Pellora: " << describe(failure) << std::endl;
}

// Renders the whole list into a new vector and leaves sources_ and pages_ alone, so callers can
// drop the result on failure.
Task<std::vector<LabelPage>> LabelController::_renderSources(std::vector<SourceFile> list,
                                                             PrintSettings settings) {
  // The PDF helpers serve every file of the list, and the next file is opened ahead.
  const LabelRenderer::Batch batch(renderer_, list);
  std::map<std::string, bool> selected;
  for (const LabelPage& page : pages_) selected[page.id] = page.selected;
  std::vector<LabelPage> result;
  for (const SourceFile& source : list) {
    std::vector<LabelPage> pages = co_await render_(source, settings);
    for (LabelPage& page : pages) result.push_back(std::move(page));
    // Checked after each file, so a list that is too long stops before the remaining files are
    // rendered.
    if (result.size() > kMaxBatchPages) throw PrintProblem(kTooManyPages);
  }
  for (LabelPage& page : result) {
    const auto found = selected.find(page.id);
    // A page whose id was there before keeps its tick or lack of one; a page with a new id starts
    // out selected.
    page.selected = found == selected.end() || found->second;
  }
  co_return result;
}

Task<void> LabelController::importFiles() {
  if (busy_ || searching_) co_return;
  // Set before the first await, so that a second call made while the file dialog is open returns
  // at the guard above.
  busy_ = true;
  errorText_.reset();
  statusText_.reset();
  changed();
  try {
    // Named first: g++ 12 mishandles temporaries built inside a co_await expression.
    std::vector<std::string> extensions{"pdf", "png", "jpg", "jpeg"};
    std::vector<PickedFile> picked = co_await picker_.pickFiles(std::move(extensions));
    co_await _addFiles(std::move(picked));
  } catch (...) {
    _error(std::current_exception(), kCannotOpenFiles);
  }
  busy_ = false;
  changed();
}

Task<void> LabelController::importDropped(std::vector<PickedFile> files) {
  // An empty drop returns here, before the messages on screen are cleared.
  if (busy_ || searching_ || files.empty()) co_return;
  busy_ = true;
  errorText_.reset();
  statusText_.reset();
  changed();
  try {
    co_await _addFiles(std::move(files));
  } catch (...) {
    _error(std::current_exception(), kCannotOpenFiles);
  }
  busy_ = false;
  changed();
}

// All or nothing: files are added to a copy of the list, and one that is too large, unreadable or
// fails to render leaves sources_ and pages_ as they were.
Task<void> LabelController::_addFiles(std::vector<PickedFile> picked) {
  if (picked.empty()) co_return;
  std::vector<SourceFile> next = sources_;
  std::uint64_t used = 0;
  for (const SourceFile& source : next) used += source.bytes ? source.bytes->size() : 0;
  // `used` is captured by reference, so each check counts the files already read in this call as
  // well as the earlier sources.
  const auto check = [&used](std::uint64_t size) {
    if (size > kMaxFileBytes || used + size > kMaxBatchBytes) throw PrintProblem(kFilesTooLarge);
  };
  for (const PickedFile& file : picked) {
    // The size the platform reports is checked before anything is read; what is read is
    // checked again, chunk by chunk, in case the file is not what it claimed.
    if (file.size) check(*file.size);
    auto bytes =
        std::make_shared<const std::vector<std::uint8_t>>(readFileInChunks(file.path, check));
    used += bytes->size();
    // The list position keeps ids apart when two files are read within the same microsecond.
    next.push_back(SourceFile{std::to_string(microsecondsNow()) + ":" + std::to_string(next.size()),
                              file.name, std::move(bytes)});
  }
  std::vector<LabelPage> rendered = co_await _renderSources(next, settings_);
  sources_ = std::move(next);
  pages_ = std::move(rendered);
}

Task<void> LabelController::addTestLabel() {
  if (busy_ || searching_) co_return;
  busy_ = true;
  errorText_.reset();
  changed();
  try {
    auto png = std::make_shared<const std::vector<std::uint8_t>>(drawTestLabelPng());
    std::vector<SourceFile> next = sources_;
    next.push_back(
        SourceFile{"test:" + std::to_string(microsecondsNow()), "Test label.png", std::move(png)});
    std::vector<LabelPage> rendered = co_await _renderSources(next, settings_);
    sources_ = std::move(next);
    pages_ = std::move(rendered);
  } catch (...) {
    _error(std::current_exception(), kTestLabelFailed);
  }
  busy_ = false;
  changed();
}

Task<void> LabelController::updateSettings(PrintSettings next) {
  if (busy_ || searching_) co_return;
  // Only these four settings change the rendered bitmaps here. A change to any other one skips the
  // rendering and is just stored and saved.
  const bool rerender = next.profile() != settings_.profile() || next.size() != settings_.size() ||
                        next.trim() != settings_.trim() || next.dither() != settings_.dither();
  busy_ = true;
  errorText_.reset();
  changed();
  try {
    // Rendered with `next` before settings_ is replaced: if this throws, the old settings still
    // match the old pages.
    if (rerender && !sources_.empty()) pages_ = co_await _renderSources(sources_, next);
    settings_ = next;
    // The search results were found for the previous settings' profile, so they are dropped.
    found_ = {};
    co_await _save();
  } catch (...) {
    _error(std::current_exception(), kPreviewsFailed);
  }
  busy_ = false;
  changed();
}

// Guarded by busy_ alone, so pages can still be ticked while a printer search runs; the same goes
// for setCopies() and clear().
void LabelController::toggle(const std::string& pageId) {
  if (busy_) return;
  for (LabelPage& page : pages_) {
    if (page.id == pageId) page.selected = !page.selected;
  }
  changed();
}

void LabelController::setCopies(int copies) {
  if (busy_) return;
  // Keeps within the range Delivery::print accepts; 0 becomes 1 and 150 becomes 99.
  copies_ = std::clamp(copies, 1, 99);
  changed();
}

void LabelController::clear() {
  if (busy_) return;
  sources_ = {};
  pages_ = {};
  statusText_.reset();
  changed();
}

int LabelController::selectedCount() const {
  return static_cast<int>(
      std::count_if(pages_.begin(), pages_.end(), [](const LabelPage& p) { return p.selected; }));
}

void LabelController::clearError() {
  errorText_.reset();
  changed();
}

// The choice is stored per printer profile, so going back to an earlier model brings back the
// printer picked for it.
std::optional<PrinterDevice> LabelController::device() const {
  const PrinterDevice* chosen = devices_.find(settings_.profile().id());
  if (chosen == nullptr) return std::nullopt;
  return *chosen;
}

Task<void> LabelController::findPrinters() {
  if (busy_ || searching_) co_return;
  // A flag of its own, not busy_: it holds off printing and importing but leaves the page list
  // usable.
  searching_ = true;
  errorText_.reset();
  found_ = {};
  changed();
  try {
    found_ = co_await printer_.find(settings_.profile());
    if (found_.empty()) {
      statusText_ = std::string(settings_.profile().classic() ? kNoPairedPrinter : kNoPrinterFound);
    } else {
      statusText_.reset();
    }
  } catch (...) {
    _error(std::current_exception(), kSearchFailed);
  }
  searching_ = false;
  changed();
}

Task<void> LabelController::selectDevice(PrinterDevice device) {
  if (busy_ || searching_) co_return;
  devices_.set(settings_.profile().id(), std::move(device));
  changed();
  co_await _save();
}

Task<void> LabelController::openPairing() {
  if (busy_ || searching_) co_return;
  try {
    co_await printer_.openPairing();
  } catch (...) {
    _error(std::current_exception(), kPairingFailed);
    changed();
  }
}

// Only for classic printers, and only once the link has something to report. An error takes
// precedence over the status text in the result line.
std::optional<std::string> LabelController::printerReport() const {
  const std::optional<std::string> link = printer_.report();
  if (!link || !settings_.profile().classic()) return std::nullopt;
  const OperatingSystem system = currentOperatingSystem();
  std::string report = "Pellora printer report\n";
  report += system.name + " " + system.version + "\n";
  report += "Model: " + std::string(settings_.profile().label()) + " \u00B7 " +
            std::string(settings_.size().name()) + "\n";
  if (const auto chosen = device()) report += "Bluetooth name: " + chosen->name + "\n";
  report += "Result: " + errorText_.value_or(statusText_.value_or("none")) + "\n";
  report += *link;
  return report;
}

bool LabelController::canPrint() const {
  return !busy_ && !searching_ && selectedCount() >= 1 && device().has_value();
}

Task<void> LabelController::printLabels() {
  if (!canPrint()) co_return;
  std::vector<MonoBitmap> bitmaps;
  for (const LabelPage& page : pages_) {
    if (page.selected) bitmaps.push_back(page.bitmap);
  }
  // canPrint() has checked that a device is chosen, and nothing has been awaited since, so the
  // optional holds a value.
  const PrinterDevice chosen = *device();
  busy_ = true;
  printing_ = true;
  errorText_.reset();
  statusText_ = "Connecting to " + chosen.name + "\u2026";
  sent_ = 0;
  progress_ = 0;
  // Set ahead of the connection, so that a failure to connect with 3 labels and 2 copies reads "0
  // of 6 labels sent".
  total_ = copies_ * static_cast<int>(bitmaps.size());
  changed();
  try {
    auto onProgress = [this](int sent, int total, double fraction) {
      sent_ = sent;
      total_ = total;
      // Whole labels plus the share of the current one: with 2 of 6 sent and half of the third
      // written, (2 + 0.5) / 6 is about 0.42.
      progress_ = (sent + fraction) / total;
      // The label under way is one past those sent. After the last one, sent equals total and the
      // text stays at "6 of 6" instead of reaching 7.
      statusText_ = "Sending label " + std::to_string(sent < total ? sent + 1 : total) + " of " +
                    std::to_string(total);
      changed();
    };
    co_await delivery_.print(std::move(bitmaps), settings_, chosen, copies_, std::move(onProgress));
    statusText_ = "Sent " + std::to_string(total_) + (total_ == 1 ? " label" : " labels") +
                  " to the printer. Check the paper.";
    interrupted_ = false;
  } catch (...) {
    // A stop asked for by the user ends here too, since Delivery reports it by throwing a
    // PrintProblem.
    interrupted_ = true;
    _error(std::current_exception(), kPrintInterrupted);
    statusText_ = std::to_string(sent_) + " of " + std::to_string(total_) +
                  " labels sent before the interruption.";
  }
  busy_ = false;
  printing_ = false;
  changed();
}

// Only asks: the flag is tested before each label and handed to the transport for the writes in
// between. printLabels() lowers busy_ and printing_ when the job has actually ended.
void LabelController::cancel() {
  delivery_.cancel();
  statusText_ = std::string(kStopping);
  changed();
}

}  // namespace pellora
