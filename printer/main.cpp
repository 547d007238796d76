// pellora-printer: Pellora's printers as IPP Everywhere printers, so that every application's
// print dialog reaches them (a PAPPL printer application).
#include <pappl/pappl.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app_data_folder.h"
#include "app/core/device_uri.h"
#include "app/services/allocator_tuning.h"
#include "app/services/qt_app_data_folder.h"
#include "async/qt/qt_event_loop.h"
#include "printer/delete_printer.h"
#include "printer/device_listing.h"
#include "printer/label_driver.h"
#include "printer/label_jobs.h"
#include "printer/stop_signals.h"

namespace {

using pellora::printer::LabelJobs;

constexpr const char* kName = "pellora-printer";

// Where the printer application keeps its state: beside Pellora's settings.
struct StateFolder {
  std::filesystem::path root;
  std::string stateFile() const { return (root / "pellora-printer.state").string(); }
  std::string spool() const { return (root / "pellora-printer-spool").string(); }
  std::filesystem::path jobs() const { return root / "pellora-printer"; }
};

StateFolder gState;
LabelJobs* gJobs = nullptr;
// The server's system, once PAPPL has made it.
std::atomic<pappl_system_t*> gSystem{nullptr};

// --- devices ------------------------------------------------------------------------------

// The devices of one scheme: the virtual printer of each model of its kind of link and, when the
// program runs a loop for the search, the real printers found on the system's Bluetooth.
std::atomic<pellora::printer::DeviceListing*> gListing{nullptr};

bool listDevices(bool classic, pappl_device_cb_t cb, void* data) {
  pellora::printer::DeviceListing* listing = gListing.load();
  const auto entries = listing ? listing->list(classic) : pellora::printer::virtualDevices(classic);
  for (const auto& entry : entries) {
    if (cb(entry.info.c_str(), entry.uri.c_str(), entry.deviceId.c_str(), data)) return true;
  }
  return false;
}

bool listClassicDevices(pappl_device_cb_t cb, void* data, pappl_deverror_cb_t, void*) {
  return listDevices(true, cb, data);
}
bool listLowEnergyDevices(pappl_device_cb_t cb, void* data, pappl_deverror_cb_t, void*) {
  return listDevices(false, cb, data);
}

// The pipeline opens the Bluetooth link itself, for each job; the device only names it.
bool openDevice(pappl_device_t* device, const char* uri, const char*) {
  if (!pellora::parseDeviceUri(uri)) {
    papplDeviceError(device, "Not a printer of pellora-printer: %s", uri);
    return false;
  }
  return true;
}
void closeDevice(pappl_device_t*) {}
ssize_t readDevice(pappl_device_t*, void*, size_t) {
  return 0;
}
ssize_t writeDevice(pappl_device_t*, const void*, size_t bytes) {
  return static_cast<ssize_t>(bytes);
}
pappl_preason_t deviceStatus(pappl_device_t*) {
  return PAPPL_PREASON_NONE;
}

// --- jobs ---------------------------------------------------------------------------------

struct JobTarget {
  pellora::PrinterProfile profile;
  pellora::DeviceAddress address;
};

std::optional<JobTarget> targetOf(pappl_job_t* job) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  const auto profile = pellora::printer::profileForDriver(papplPrinterGetDriverName(printer));
  const auto address = pellora::parseDeviceUri(papplPrinterGetDeviceURI(printer));
  if (!profile || !address || address->profile != *profile) {
    papplJobSetMessage(job, "The printer\u2019s model and address do not match.");
    return std::nullopt;
  }
  return JobTarget{*profile, *address};
}

// PDF, PNG and JPEG documents: imported and printed as the window prints a dropped file.
bool printDocument(pappl_job_t* job, pappl_device_t*, void*) {
  const auto target = targetOf(job);
  if (!target || !gJobs) return false;
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 0, false);
  const auto settings = pellora::printer::settingsForJob(target->profile, *options);
  const int copies = options->copies;
  papplJobDeletePrintOptions(options);
  pellora::printer::JobDocument document;
  document.file = papplJobGetFilename(job);
  return gJobs->print(job, target->address, std::move(document), settings, copies);
}

// The drivers' own format is never sent by a client.
bool refuseFile(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  papplJobSetMessage(job, "Send a PDF, PNG, JPEG or raster document.");
  return false;
}

// PWG and Apple raster: PAPPL hands over each page's lines as black dots, set bits black.
struct RasterJob {
  std::vector<pellora::MonoBitmap> labels;
  std::vector<std::uint8_t> page;
  int width = 0;
  int height = 0;
  bool failed = false;
};

bool startRasterJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  papplJobSetData(job, new RasterJob);
  return true;
}

bool startRasterPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
  auto* raster = static_cast<RasterJob*>(papplJobGetData(job));
  const auto& header = options->header;
  raster->width = std::min<int>(static_cast<int>(header.cupsWidth), pellora::MonoBitmap::kMaxWidth);
  raster->height = static_cast<int>(header.cupsHeight);
  if (header.cupsBitsPerPixel != 1 || raster->width <= 0 || raster->height <= 0 ||
      raster->height > pellora::MonoBitmap::kMaxHeight) {
    papplJobSetMessage(job, "This raster page cannot be printed on a label.");
    raster->failed = true;
    return false;
  }
  raster->page.assign(
      static_cast<std::size_t>(raster->width) * static_cast<std::size_t>(raster->height), 1);
  return true;
}

bool writeRasterLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y,
                     const unsigned char* line) {
  auto* raster = static_cast<RasterJob*>(papplJobGetData(job));
  if (raster->failed || static_cast<int>(y) >= raster->height) return true;
  std::uint8_t* row =
      raster->page.data() + std::size_t{y} * static_cast<std::size_t>(raster->width);
  for (int x = 0; x < raster->width; ++x) {
    row[x] = (line[x / 8] & (0x80 >> (x % 8))) ? 0 : 1;
  }
  return true;
}

bool endRasterPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  auto* raster = static_cast<RasterJob*>(papplJobGetData(job));
  if (raster->failed) return false;
  raster->labels.emplace_back(raster->width, raster->height, std::move(raster->page));
  raster->page.clear();
  return true;
}

bool endRasterJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*) {
  std::unique_ptr<RasterJob> raster(static_cast<RasterJob*>(papplJobGetData(job)));
  papplJobSetData(job, nullptr);
  const auto target = targetOf(job);
  if (!raster || raster->failed || !target || !gJobs) return false;
  if (raster->labels.empty()) return true;
  pellora::printer::JobDocument document;
  document.labels = std::move(raster->labels);
  return gJobs->print(job, target->address, std::move(document),
                      pellora::printer::settingsForJob(target->profile, *options), options->copies);
}

// The label printers have no light or display of their own: a request to identify one shows its
// message in the log, where the printer application's web page shows it.
void identifyPrinter(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify: %s", message ? message : "");
}

bool driverCallback(pappl_system_t*, const char* driverName, const char*, const char*,
                    pappl_pr_driver_data_t* data, ipp_t** attributes, void*) {
  const auto profile = pellora::printer::profileForDriver(driverName);
  if (!profile) return false;
  pellora::printer::describeDriver(*profile, *data);
  data->identify_cb = identifyPrinter;
  *attributes = ippNew();
  // Attributes PAPPL leaves to the driver: no preferred attributes, a single rendering intent
  // (the dots are black or white) and one-sided raster.
  ippAddBoolean(*attributes, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  ippAddString(*attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default",
               nullptr, "auto");
  ippAddString(*attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
               nullptr, "auto");
  ippAddString(*attributes, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back",
               nullptr, "normal");
  data->printfile_cb = refuseFile;
  data->rstartjob_cb = startRasterJob;
  data->rstartpage_cb = startRasterPage;
  data->rwriteline_cb = writeRasterLine;
  data->rendpage_cb = endRasterPage;
  data->rendjob_cb = endRasterJob;
  return true;
}

// --- the system ---------------------------------------------------------------------------

std::vector<pappl_pr_driver_t>& drivers() {
  static std::vector<pellora::printer::DriverName> names = pellora::printer::driverNames();
  static std::vector<pappl_pr_driver_t> list = [] {
    std::vector<pappl_pr_driver_t> all;
    for (const auto& name : names) {
      all.push_back({name.name.c_str(), name.description.c_str(), nullptr, nullptr});
    }
    return all;
  }();
  return list;
}

const char* autoAdd(const char*, const char*, const char* deviceId, void*) {
  if (!deviceId) return nullptr;
  for (const auto& driver : drivers()) {
    const std::string model = std::string("MDL:") + driver.name + ";";
    if (std::strstr(deviceId, model.c_str())) return driver.name;
  }
  return nullptr;
}

// Direct thermal printers use up nothing but their labels, whose level they do not tell.
void printerCreated(pappl_printer_t* printer, void*) {
  pappl_supply_t labels{};
  labels.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
  std::snprintf(labels.description, sizeof labels.description, "Labels");
  labels.is_consumed = true;
  labels.level = -1;
  labels.type = PAPPL_SUPPLY_TYPE_OTHER;
  papplPrinterSetSupplies(printer, 1, &labels);
}

pappl_system_t* createSystem(int numOptions, cups_option_t* options, void*) {
  pappl_loglevel_t level = PAPPL_LOGLEVEL_WARN;
  if (const char* value = cupsGetOption("log-level", numOptions, options)) {
    if (!std::strcmp(value, "debug"))
      level = PAPPL_LOGLEVEL_DEBUG;
    else if (!std::strcmp(value, "info"))
      level = PAPPL_LOGLEVEL_INFO;
    else if (!std::strcmp(value, "error"))
      level = PAPPL_LOGLEVEL_ERROR;
  }
  const char* logFile = cupsGetOption("log-file", numOptions, options);
  int port = 0;
  if (const char* value = cupsGetOption("server-port", numOptions, options)) {
    port = std::atoi(value);
    if (port < 1 || port > 65535) {
      std::fprintf(stderr, "%s: server-port must be a number from 1 to 65535.\n", kName);
      return nullptr;
    }
  }
  std::filesystem::create_directories(gState.root);
  std::filesystem::create_directories(gState.spool());
  pappl_system_t* system = papplSystemCreate(
      static_cast<pappl_soptions_t>(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                    PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_NO_TLS),
      "Pellora", port, "_print,_universal", gState.spool().c_str(), logFile ? logFile : "-", level,
      nullptr, false);
  if (!system) return nullptr;
  gSystem = system;
  // PAPPL 1.3 looks the footer up in its translations on every web page and crashes on a
  // system without one.
  papplSystemSetFooterHTML(system, "Pellora");
  // The local machine only, unless another host name is asked for.
  const char* host = cupsGetOption("listen-hostname", numOptions, options);
  if (port) papplSystemAddListeners(system, host ? host : "localhost");
  papplSystemSetHostName(system, host ? host : "localhost");
  papplSystemSetPrinterDrivers(system, static_cast<int>(drivers().size()), drivers().data(),
                               autoAdd, printerCreated, driverCallback, nullptr);
  papplSystemAddMIMEFilter(system, "application/pdf", pellora::printer::kLabelFormat, printDocument,
                           nullptr);
  papplSystemAddMIMEFilter(system, "image/png", pellora::printer::kLabelFormat, printDocument,
                           nullptr);
  papplSystemAddMIMEFilter(system, "image/jpeg", pellora::printer::kLabelFormat, printDocument,
                           nullptr);
  static const std::string stateFile = gState.stateFile();
  papplSystemLoadState(system, stateFile.c_str());
  papplSystemSetSaveCallback(system, reinterpret_cast<pappl_save_cb_t>(papplSystemSaveState),
                             const_cast<char*>(stateFile.c_str()));
  return system;
}

void addDeviceSchemes() {
  papplDeviceAddScheme(pellora::kClassicScheme.data(), PAPPL_DEVTYPE_CUSTOM_LOCAL,
                       listClassicDevices, openDevice, closeDevice, readDevice, writeDevice,
                       deviceStatus, nullptr);
  papplDeviceAddScheme(pellora::kLowEnergyScheme.data(), PAPPL_DEVTYPE_CUSTOM_LOCAL,
                       listLowEnergyDevices, openDevice, closeDevice, readDevice, writeDevice,
                       deviceStatus, nullptr);
}

int runMainloop(int argc, char** argv) {
  return papplMainloop(argc, argv, PELLORA_VERSION, nullptr, static_cast<int>(drivers().size()),
                       drivers().data(), autoAdd, driverCallback, nullptr, nullptr, createSystem,
                       nullptr, nullptr);
}

QtMessageHandler gQtMessages = nullptr;

// Qt Bluetooth warns of every part of Bluetooth it cannot use (the kernel's management socket,
// BlueZ missing or too old); a listing without Bluetooth is an ordinary one, with the virtual
// printers, so only critical messages are passed on.
void onlyCriticalMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtCriticalMsg && type != QtFatalMsg) return;
  if (gQtMessages) gQtMessages(type, context, text);
}

// Starts PAPPL's main loop on a thread of its own; Qt's loop on this thread ends when it does.
std::thread startMainloop(int argc, char** argv, pellora::QtEventLoop& loop, int& status) {
  return std::thread([argc, argv, &loop, &status] {
    status = runMainloop(argc, argv);
    loop.post([] { QCoreApplication::quit(); });
  });
}

// Runs PAPPL's main loop for a sub-command that lists devices ("devices", "autoadd") on a thread
// of its own, while this thread runs the Qt loop the Bluetooth search needs.
int listingDevices(int argc, char** argv) {
  gQtMessages = qInstallMessageHandler(onlyCriticalMessages);
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  pellora::QtEventLoop loop;
  pellora::printer::DeviceListing listing(loop);
  gListing = &listing;
  int status = 0;
  std::thread pappl = startMainloop(argc, argv, loop, status);
  QCoreApplication::exec();
  pappl.join();
  gListing = nullptr;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  addDeviceSchemes();
  QCoreApplication::setApplicationName(pellora::kApplicationName);
  gState.root = pellora::QtAppDataFolder().path();
  const char* subcommand = "";
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    subcommand = argv[i];
    break;
  }
  // "delete -d NAME" by the printer's real id (PAPPL's own reads a wrong one).
  if (argc == 4 && !std::strcmp(argv[1], "delete") && !std::strcmp(argv[2], "-d")) {
    return pellora::printer::deletePrinter(kName, argv[3]);
  }
  if (!std::strcmp(subcommand, "devices") || !std::strcmp(subcommand, "autoadd")) {
    return listingDevices(argc, argv);
  }
  if (std::strcmp(subcommand, "server") != 0) return runMainloop(argc, argv);

  // The server: PAPPL on a thread of its own, the pipeline and the device search on Qt's loop
  // on this one.
  pellora::printer::StopSignals stopping([] {
    pappl_system_t* system = gSystem.load();
    if (system) papplSystemShutdown(system);
    return system != nullptr;
  });
  pellora::tuneAllocatorForPages();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QGuiApplication app(qtArgc, argv);
  QCoreApplication::setApplicationVersion(PELLORA_VERSION);
  pellora::QtEventLoop loop;
  LabelJobs jobs(loop, gState.jobs());
  gJobs = &jobs;
  pellora::printer::DeviceListing listing(loop);
  gListing = &listing;
  int status = 0;
  std::thread pappl = startMainloop(argc, argv, loop, status);
  stopping.watch(pappl.native_handle());
  QCoreApplication::exec();
  stopping.finished();
  pappl.join();
  gListing = nullptr;
  gJobs = nullptr;
  return status;
}
