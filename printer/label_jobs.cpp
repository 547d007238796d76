/*
 * Carries print jobs from PAPPL's threads to the event loop and their outcome back. The print
 * method packs a job into a shared Run, posts the work and waits on its promise; on the loop, run
 * gives the job its own LabelController, printLabels sends the labels, and a virtual printer's
 * output is written before the promise is fulfilled. The job thread reads the outcome only after
 * that. Bluetooth back ends are made on demand and kept across jobs, and virtual printers and real
 * classic ones exclude each other within one LabelJobs.
 */
#include "printer/label_jobs.h"

#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>

#include "app/controller/label_controller.h"
#include "app/core/print_problem.h"
#include "app/services/bluetooth/qt_low_energy_client.h"
#include "app/services/rendering/preview_png.h"
#include "async/spawn.h"
#include "engine/headless_host.h"
#include "kelvaro/kelvaro.h"
#include "plugin/kelvaro_plugin_c_api.h"
#include "sim/rig/virtual_bluetooth.h"

namespace pellora::printer {

// A job never opens the file dialog: its document is given.
class LabelJobs::NoFiles final : public FilePicker {
 public:
  Task<std::vector<PickedFile>> pickFiles(std::vector<std::string>) override {
    co_return std::vector<PickedFile>();
  }
};

// The folder of the jobs' own settings file, inside the state folder.
class LabelJobs::JobFolder final : public AppDataFolder {
 public:
  explicit JobFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path() const override {
    std::filesystem::create_directories(path_);
    return path_;
  }

 private:
  std::filesystem::path path_;
};

// One job as it moves between its PAPPL thread and the loop.
struct LabelJobs::Run {
  pappl_job_t* job = nullptr;
  std::string printerName;
  DeviceAddress address;
  JobDocument document;
  PrintSettings settings;
  int copies = 1;
  // Loop thread only.
  LabelController* controller = nullptr;
  bool cancelRequested = false;
  int reported = 0;
  // The outcome, set once on the loop before `done` is fulfilled.
  bool printed = false;
  std::optional<std::string> message;
  // Set when a job fails without getting a label through; print then marks the printer offline.
  bool unreachable = false;
  std::promise<void> done;
};

namespace {

// Slashes and dots turn into underscores too, so a name stays a single path component below the
// virtual folder: "Shop 1/A" gives "Shop_1_A". Bytes outside ASCII are replaced one by one.
std::string safeName(const std::string& name) {
  std::string safe;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    safe += plain ? c : '_';
  }
  return safe.empty() ? std::string("_") : safe;
}

std::string numbered(std::size_t position, const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "%03zu.%s", position, extension);
  return name;
}

}  // namespace

LabelJobs::LabelJobs(EventLoop& loop, std::filesystem::path stateFolder)
    : loop_(loop),
      state_(std::move(stateFolder)),
      noFiles_(std::make_unique<NoFiles>()),
      jobFolder_(std::make_unique<JobFolder>(state_ / "jobs")) {}

LabelJobs::~LabelJobs() {
  // Detaches while classicHost_ still exists: the members, and with them the host whose messenger
  // was attached, are destroyed only after this body.
  if (classicHost_) kelvaro::Kelvaro::detach();
}

std::filesystem::path LabelJobs::virtualOutput(const std::string& printerName) const {
  return state_ / "virtual" / safeName(printerName);
}

bool LabelJobs::print(pappl_job_t* job, const DeviceAddress& address, JobDocument document,
                      PrintSettings settings, int copies) {
  // Shared because posted callbacks, such as a late cancel, may outlive this call.
  auto run = std::make_shared<Run>();
  run->job = job;
  run->printerName = papplPrinterGetName(papplJobGetPrinter(job));
  run->address = address;
  run->document = std::move(document);
  run->settings = settings;
  run->copies = copies;
  std::future<void> done = run->done.get_future();
  loop_.post([this, run] {
    // This handler receives what run lets escape; without its set_value the job thread would wait
    // forever.
    spawn(loop_, this->run(run), [run](std::exception_ptr) {
      run->message = "The job could not be printed.";
      run->done.set_value();
    });
  });
  // The job thread watches for a cancel request while the loop prints.
  bool cancelAsked = false;
  // Wakes every 100 ms to look for a cancel and posts it once, because the controller belongs to
  // the loop's thread. If printing has not started, only the flag is left behind, and printLabels
  // checks it once the device is selected.
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (!cancelAsked && papplJobIsCanceled(job)) {
      cancelAsked = true;
      loop_.post([run] {
        run->cancelRequested = true;
        if (run->controller && run->controller->printing()) run->controller->cancel();
      });
    }
  }
  pappl_printer_t* printer = papplJobGetPrinter(job);
  if (run->unreachable) {
    // The arguments are the reasons to add, then those to remove. A job that neither printed nor
    // found the printer unreachable leaves the offline state as it was.
    papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
  } else if (run->printed) {
    papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
  }
  if (run->message) papplJobSetMessage(job, "%s", run->message->c_str());
  return run->printed;
}

Task<void> LabelJobs::run(std::shared_ptr<Run> job) {
  try {
    LabelController controller(loop_, *jobFolder_, *noFiles_, lowEnergyFor(job->address));
    job->controller = &controller;
    // The listener may hold the controller by reference because the subscription, declared after
    // it, is destroyed first.
    const Subscription listening = controller.addListener([&controller, job] {
      // Labels completed so far count as impressions.
      if (controller.sent() > job->reported) {
        // PAPPL adds the given number to its own count, so only the increase is passed: with 3
        // sent and 1 reported, 2.
        papplJobSetImpressionsCompleted(job->job, controller.sent() - job->reported);
        job->reported = controller.sent();
      }
    });
    co_await printLabels(*job, controller);
    // Cleared before the controller goes out of scope, as a cancel that runs later would follow
    // the pointer.
    job->controller = nullptr;
  } catch (const std::exception& error) {
    job->controller = nullptr;
    job->message = error.what();
  }
  // Runs after a failed job as well, so labels that got through are still written, and before the
  // promise, so the files are there when print returns.
  if (job->address.isVirtual) writeVirtualOutput(*job);
  job->done.set_value();
}

Task<void> LabelJobs::printLabels(Run& job, LabelController& controller) {
  co_await controller.updateSettings(job.settings);
  controller.setCopies(job.copies);
  if (job.document.file) {
    const auto& path = *job.document.file;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    std::vector<PickedFile> files{{path.filename().string(),
                                   error ? std::nullopt : std::optional<std::uint64_t>(size),
                                   path}};
    co_await controller.importDropped(std::move(files));
    if (controller.errorText()) {
      papplJobSetReasons(job.job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
      job.message = *controller.errorText();
      co_return;
    }
    papplJobSetImpressions(job.job, controller.selectedCount() * controller.copies());
  }
  PrinterDevice device;
  try {
    device = job.address.isVirtual ? virtualPrinter(job)
                                   : PrinterDevice{job.address.address, job.address.address};
  } catch (const std::invalid_argument& error) {
    job.message = error.what();
    co_return;
  }
  if (!job.address.isVirtual && !job.address.profile.classic()) {
    // A real Low Energy printer: the name it advertises decides how its jobs are cut up.
    std::optional<std::string> name;
    try {
      // lowEnergy_ is set by now: run obtained its client through lowEnergyFor, which creates this
      // one for a real address.
      name = co_await lowEnergy_->advertisedName(device.id);
    } catch (const LowEnergyError& error) {
      job.message = std::string(kNoPrinterFound);
      job.unreachable = true;
      co_return;
    }
    if (name) device.name = *name;
  }
  co_await controller.selectDevice(device);
  if (job.cancelRequested) co_return;
  if (job.document.file) {
    co_await controller.printLabels();
    // Success needs at least one label besides all of them being sent, since with a total of 0 the
    // two counts are equal as well.
    job.printed = !controller.errorText() && controller.total() > 0 &&
                  controller.sent() == controller.total();
    if (controller.errorText()) job.message = *controller.errorText();
    // One label sent shows that the printer was reached, and a cancelled job says nothing about
    // it, so neither marks it offline.
    job.unreachable = !job.printed && !job.cancelRequested && controller.sent() == 0;
    co_return;
  }
  // Labels of a raster document: the same print run, without the import.
  const int labels = static_cast<int>(job.document.labels.size()) * job.copies;
  papplJobSetImpressions(job.job, labels);
  try {
    co_await controller.delivery().print(
        job.document.labels, job.settings, device, job.copies, [&job](int sent, int, double) {
          if (sent > job.reported) {
            papplJobSetImpressionsCompleted(job.job, sent - job.reported);
            job.reported = sent;
          }
        });
    job.printed = !controller.delivery().cancelled();
  } catch (const std::exception& error) {
    job.message = error.what();
    job.unreachable = job.reported == 0;
  }
}

PrinterDevice LabelJobs::virtualPrinter(const Run& job) {
  // One device per PAPPL printer name: later jobs reuse it, and the options in the address are
  // read only when it is first added.
  if (const auto found = virtualPrinters_.find(job.printerName); found != virtualPrinters_.end()) {
    return found->second;
  }
  const auto options = sim::parseVirtualPrinterOptions(job.address.address, job.address.profile);
  if (!virtual_) virtual_ = std::make_unique<sim::VirtualBluetooth>(loop_);
  const PrinterDevice device = virtual_->addPrinter(job.address.profile, options);
  virtualPrinters_.emplace(job.printerName, device);
  return device;
}

// Chooses the back end by address and creates what is missing. A virtual address is refused once
// the classic host exists, and a real classic one once the virtual Bluetooth exists, so whichever
// comes first decides for the lifetime of this object. Real Low Energy printers conflict with
// neither. A classic printer gets a Low Energy client too, because LabelController is constructed
// with one in any case.
LowEnergyClient& LabelJobs::lowEnergyFor(const DeviceAddress& address) {
  if (address.isVirtual) {
    if (classicHost_) {
      throw PrintProblem(
          "This server already prints to real classic Bluetooth printers: start "
          "another one for virtual printers.");
    }
    if (!virtual_) virtual_ = std::make_unique<sim::VirtualBluetooth>(loop_);
    return virtual_->lowEnergy();
  }
  if (address.profile.classic() && !classicHost_) {
    // Real classic printers go through the classic-Bluetooth plug-in on BlueZ, which serves one
    // kind of printer per process.
    if (virtual_) {
      throw PrintProblem(
          "This server already prints to virtual printers: start another one for real classic "
          "Bluetooth printers.");
    }
    classicHost_ = std::make_unique<engine::HeadlessHost>(loop_);
    KelvaroPluginCApiRegisterWithRegistrar(
        classicHost_->registrarForPlugin("KelvaroPluginCApi").ref());
    classicHost_->window().show();
    kelvaro::Kelvaro::attach(classicHost_->messenger());
  }
  if (!lowEnergy_) lowEnergy_ = std::make_unique<QtLowEnergyClient>(loop_);
  return *lowEnergy_;
}

void LabelJobs::writeVirtualOutput(const Run& job) {
  const auto found = virtualPrinters_.find(job.printerName);
  if (found == virtualPrinters_.end() || !virtual_) return;
  const auto& printed = virtual_->printed(found->second);
  std::size_t& written = virtualWritten_[job.printerName];
  const auto folder = virtualOutput(job.printerName);
  std::filesystem::create_directories(folder);
  // The counter lives in virtualWritten_ across jobs, so only new labels are written: with 3 on
  // file and 5 printed, this adds 004 and 005.
  for (; written < printed.size(); ++written) {
    const auto png = encodePreviewPng(printed[written].bitmap());
    std::ofstream(folder / numbered(written + 1, "png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::ofstream commands(folder / numbered(written + 1, "txt"));
    for (const auto& command : printed[written].commands) commands << command << '\n';
  }
  // When each job's first bytes reached the printer, on the system clock (for benchmarks).
  const auto& firstBytes = virtual_->firstBytes(found->second);
  std::size_t& stamped = virtualStamped_[job.printerName];
  // Checked before opening, so that no empty file appears when there is nothing to add. Lines are
  // appended, whereas the label files above replace any of the same name.
  if (stamped < firstBytes.size()) {
    std::ofstream lines(folder / "first-bytes.txt", std::ios::app);
    for (; stamped < firstBytes.size(); ++stamped) {
      lines << sim::firstBytesLine(loop_, firstBytes[stamped]);
    }
  }
}

}  // namespace pellora::printer
