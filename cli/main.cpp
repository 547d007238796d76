// pellora-cli: Pellora's pipeline without a window.
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/controller/label_controller.h"
#include "app/core/label_encoding.h"
#include "app/core/printer_profile.h"
#include "app/services/allocator_tuning.h"
#include "app/services/bluetooth/qt_low_energy_client.h"
#include "app/services/qt_app_data_folder.h"
#include "app/services/qt_event_loop.h"
#include "app/services/rendering/preview_png.h"
#include "async/spawn.h"
#include "engine/headless_host.h"
#include "kelvaro/kelvaro.h"
#include "plugin/kelvaro_plugin_c_api.h"
#include "sim/rig/virtual_bluetooth.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: pellora-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Prints PDFs and pictures on Bluetooth thermal label printers.\n"
    "\n"
    "Commands:\n"
    "  render [OPTIONS] --out DIR FILE...\n"
    "                  Import the files as one batch and write each page's preview to\n"
    "                  DIR/NNN.png (NNN: the page's position in the batch, from 001).\n"
    "                  Prints a line per page: page id, page name, width x height in dots.\n"
    "  encode [OPTIONS] [--segmented] --out DIR FILE...\n"
    "                  The same, but writes each page's print job to DIR/NNN.bin.\n"
    "  print [OPTIONS] [--copies N] [--printed DIR] --printer ADDRESS FILE...\n"
    "                  Import the files as one batch and print every page N times (1 to 99,\n"
    "                  default 1) on the printer at ADDRESS, chosen for the model. Writes\n"
    "                  each status as a line to standard output and the error to standard\n"
    "                  error; exits 0 when every label was sent.\n"
    "                  ADDRESS \"virtual\" or \"virtual:OPTIONS\" is a virtual printer of the\n"
    "                  model, reached through the same Bluetooth client, plug-in and\n"
    "                  transport as a real one; --printed DIR then writes what it printed\n"
    "                  as DIR/NNN.png. OPTIONS, separated by commas:\n"
    "                    reject=N       each frame is refused N times (classic models)\n"
    "                    latency=MS     answers (classic) and writes (Low Energy) take MS\n"
    "                    silent         never acknowledges (classic: plain packets)\n"
    "                    cover-open     reports its cover open (classic)\n"
    "                    drop-after=K   drops the link after K frames or writes\n"
    "                    off            does not answer a connect\n"
    "                    mtu=N|none     the MTU it grants (Low Energy; none: refused)\n"
    "                    name=TEXT      its Bluetooth name (Low Energy)\n"
    "                    write-only-with-response, not-writable (Low Energy)\n"
    "  models          List the printer models: id, name, print width in dots, link.\n"
    "  match NAME      Show which printer models a Bluetooth device name belongs to.\n"
    "  settings        Show the saved print settings and the printer chosen for each model.\n"
    "\n"
    "Options of render, encode and print (the saved settings are never read or changed):\n"
    "  --model ID      Printer model id (see models); default munbyn-itpp130b.\n"
    "  --size SIZE     Label size: 100x150 (default), 4x6, 100x100, 50x30, or its full name.\n"
    "  --no-trim       Keep white page margins.\n"
    "  --dither        Dot patterns for photos.\n"
    "  --segmented     (encode) Compress in 4096-byte segments, as some printers need.\n"
    "\n"
    "Options:\n"
    "  -h, --help      Show this help.\n"
    "  --version       Show the version.\n";

// The files named on the command line, as if picked in the file dialog.
class ArgumentFiles final : public pellora::FilePicker {
 public:
  explicit ArgumentFiles(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}
  pellora::Task<std::vector<pellora::PickedFile>> pickFiles(std::vector<std::string>) override {
    std::vector<pellora::PickedFile> picked;
    for (const auto& file : files_) {
      std::error_code error;
      const auto size = std::filesystem::file_size(file, error);
      picked.push_back({file.filename().string(),
                        error ? std::nullopt : std::optional<std::uint64_t>(size), file});
    }
    co_return picked;
  }

 private:
  std::vector<std::filesystem::path> files_;
};

// A throwaway folder: the command line's settings are its own and must not touch the user's.
class ScratchFolder final : public pellora::AppDataFolder {
 public:
  std::filesystem::path path() const override {
    if (!folder_.isValid()) throw std::runtime_error("no temporary folder");
    return folder_.path().toStdString();
  }

 private:
  QTemporaryDir folder_;
};

// What a command's flow does with a failure that escapes it: tell it, exit 1.
std::function<void(std::exception_ptr)> endOnFailure(int& status) {
  return [&status](std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      std::cerr << error.what() << '\n';
    } catch (...) {
      std::cerr << "unknown failure\n";
    }
    status = 1;
    QCoreApplication::quit();
  };
}

// The options of a virtual printer in --printer "virtual" or "virtual:OPTIONS", or none for the
// address of a real printer.
std::optional<std::string_view> virtualPrinterOptions(std::string_view printer) {
  constexpr std::string_view kVirtual = "virtual";
  if (printer == kVirtual) return std::string_view();
  if (printer.starts_with(kVirtual) && printer[kVirtual.size()] == ':') {
    return printer.substr(kVirtual.size() + 1);
  }
  return std::nullopt;
}

enum class Command { render, encode, print };

struct BatchOptions {
  pellora::PrintSettings settings;
  bool segmented = false;
  std::filesystem::path out;
  std::vector<std::filesystem::path> files;
  // print only
  int copies = 1;
  std::string printer;
  std::filesystem::path printed;
};

std::optional<pellora::LabelSize> sizeNamed(const std::string& text) {
  static const std::map<std::string, pellora::LabelSize> kShort{
      {"100x150", pellora::LabelSize::mm100x150},
      {"4x6", pellora::LabelSize::in4x6},
      {"100x100", pellora::LabelSize::mm100x100},
      {"50x30", pellora::LabelSize::mm50x30}};
  if (const auto found = kShort.find(text); found != kShort.end()) return found->second;
  for (const auto& size : pellora::LabelSize::all()) {
    if (size.name() == text) return size;
  }
  return std::nullopt;
}

// Parses the options of render and encode; returns an error text, or none.
std::optional<std::string> parseBatch(const std::vector<std::string>& args, Command command,
                                      BatchOptions& options) {
  const bool encode = command == Command::encode;
  const bool print = command == Command::print;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--model") {
      const auto id = value();
      bool known = false;
      for (const auto& profile : pellora::PrinterProfile::all()) {
        if (id && profile.id() == *id) {
          options.settings = options.settings.copyWith({.profile = profile});
          known = true;
        }
      }
      if (!known) return "unknown model: " + id.value_or("(none)");
    } else if (arg == "--size") {
      const auto text = value();
      const auto size = text ? sizeNamed(*text) : std::nullopt;
      if (!size) return "unknown label size: " + text.value_or("(none)");
      options.settings = options.settings.copyWith({.size = *size});
    } else if (arg == "--no-trim") {
      options.settings = options.settings.copyWith({.trim = false});
    } else if (arg == "--dither") {
      options.settings = options.settings.copyWith({.dither = true});
    } else if (arg == "--segmented" && encode) {
      options.segmented = true;
    } else if (arg == "--out" && !print) {
      const auto folder = value();
      if (!folder) return std::string("--out needs a folder");
      options.out = *folder;
    } else if (arg == "--copies" && print) {
      const auto text = value();
      int copies = 0;
      const char* end = text ? text->data() + text->size() : nullptr;
      if (!text || std::from_chars(text->data(), end, copies).ptr != end || copies < 1 ||
          copies > 99) {
        return "--copies needs a number from 1 to 99";
      }
      options.copies = copies;
    } else if (arg == "--printer" && print) {
      const auto address = value();
      if (!address || address->empty()) return std::string("--printer needs an address");
      options.printer = *address;
    } else if (arg == "--printed" && print) {
      const auto folder = value();
      if (!folder) return std::string("--printed needs a folder");
      options.printed = *folder;
    } else if (arg.starts_with("--")) {
      return "unknown option: " + arg;
    } else {
      options.files.emplace_back(arg);
    }
  }
  if (print && options.printer.empty()) return std::string("--printer ADDRESS is required");
  if (!print && options.out.empty()) return std::string("--out DIR is required");
  if (!options.printed.empty() && !virtualPrinterOptions(options.printer)) {
    return std::string("--printed needs a virtual printer");
  }
  if (options.files.empty()) return std::string("no files given");
  return std::nullopt;
}

bool writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// render and encode: the batch as the program would build it, written to files.
int renderBatch(const std::vector<std::string>& args, bool encode) {
  BatchOptions options;
  if (const auto error = parseBatch(args, encode ? Command::encode : Command::render, options)) {
    std::cerr << "pellora-cli: " << *error << "\n\n" << kUsage;
    return 2;
  }
  std::error_code made;
  std::filesystem::create_directories(options.out, made);
  if (made) {
    std::cerr << "Cannot create the folder " << options.out.string() << ": " << made.message()
              << "\n";
    return 1;
  }
  pellora::QtEventLoop loop;
  ScratchFolder folder;
  ArgumentFiles files(options.files);
  // Rendering reaches no printer; the client is only there because the controller holds one.
  pellora::QtLowEnergyClient lowEnergy(loop);
  pellora::LabelController controller(loop, folder, files, lowEnergy);
  int status = 0;
  loop.post([&] {
    pellora::spawn(
        loop,
        [](pellora::LabelController& c, const BatchOptions& o, bool enc,
           int& result) -> pellora::Task<void> {
          co_await c.updateSettings(o.settings);
          co_await c.importFiles();
          if (c.errorText()) {
            std::cerr << *c.errorText() << '\n';
            result = 1;
          } else {
            int position = 0;
            for (const auto& page : c.pages()) {
              char number[16];
              std::snprintf(number, sizeof number, "%03d", ++position);
              const auto path = o.out / (std::string(number) + (enc ? ".bin" : ".png"));
              bool written = false;
              if (enc) {
                written =
                    writeBytes(path, pellora::encodeLabel(page.bitmap, o.settings, o.segmented));
              } else {
                written = writeBytes(path, page.preview);
              }
              if (!written) {
                std::cerr << "Cannot write " << path.string() << '\n';
                result = 1;
                break;
              }
              std::cout << page.id << '\t' << page.name << '\t' << page.bitmap.width() << 'x'
                        << page.bitmap.height() << '\n';
            }
          }
          QCoreApplication::quit();
        }(controller, options, encode, status),
        endOnFailure(status));
  });
  QCoreApplication::exec();
  return status;
}

// The Bluetooth side of a print: virtual printers behind the real client, plug-in and
// transports, or the system's own Bluetooth for a real address.
class PrintPath {
 public:
  PrintPath(pellora::EventLoop& loop, const BatchOptions& options) {
    const pellora::PrinterProfile profile = options.settings.profile();
    if (const auto text = virtualPrinterOptions(options.printer)) {
      const auto behaviour = pellora::sim::parseVirtualPrinterOptions(*text);
      virtual_.emplace(loop);
      device_ = virtual_->addPrinter(profile, behaviour);
      return;
    }
    // A real printer: found by its address. Its name is not known without a search.
    device_ = {options.printer, options.printer};
    lowEnergy_.emplace(loop);
    if (profile.classic()) {
      host_.emplace(loop);
      KelvaroPluginCApiRegisterWithRegistrar(host_->registrarForPlugin("KelvaroPluginCApi").ref());
      host_->window().show();
      pellora::kelvaro::Kelvaro::attach(host_->messenger());
    }
  }
  ~PrintPath() {
    if (host_) pellora::kelvaro::Kelvaro::detach();
  }

  pellora::LowEnergyClient& lowEnergy() {
    if (virtual_) return virtual_->lowEnergy();
    return *lowEnergy_;
  }
  const pellora::PrinterDevice& device() const { return device_; }

  // What the virtual printer printed, as previews: DIR/NNN.png.
  bool writePrinted(const std::filesystem::path& folder) {
    if (!virtual_) return true;
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return false;
    int position = 0;
    for (const auto& label : virtual_->printed(device_)) {
      char number[16];
      std::snprintf(number, sizeof number, "%03d.png", ++position);
      if (!writeBytes(folder / number, pellora::encodePreviewPng(label.bitmap))) return false;
    }
    return true;
  }

 private:
  std::optional<pellora::sim::VirtualBluetooth> virtual_;
  std::optional<pellora::QtLowEnergyClient> lowEnergy_;
  std::optional<pellora::engine::HeadlessHost> host_;
  pellora::PrinterDevice device_;
};

// print: the batch printed through the controller, as the print button does.
int printBatch(const std::vector<std::string>& args) {
  BatchOptions options;
  if (const auto error = parseBatch(args, Command::print, options)) {
    std::cerr << "pellora-cli: " << *error << "\n\n" << kUsage;
    return 2;
  }
  pellora::QtEventLoop loop;
  std::optional<PrintPath> path;
  try {
    path.emplace(loop, options);
  } catch (const std::invalid_argument& error) {
    std::cerr << "pellora-cli: " << error.what() << "\n\n" << kUsage;
    return 2;
  }
  ScratchFolder folder;
  ArgumentFiles files(options.files);
  pellora::LabelController controller(loop, folder, files, path->lowEnergy());
  std::optional<std::string> shown;
  controller.addListener([&] {
    const auto& status = controller.statusText();
    if (status && status != shown) std::cout << *status << std::endl;
    shown = status;
  });
  int status = 0;
  loop.post([&] {
    pellora::spawn(
        loop,
        [](pellora::LabelController& c, const BatchOptions& o, const pellora::PrinterDevice& device,
           int& result) -> pellora::Task<void> {
          co_await c.updateSettings(o.settings);
          co_await c.importFiles();
          if (!c.errorText()) {
            c.setCopies(o.copies);
            co_await c.selectDevice(device);
            co_await c.printLabels();
          }
          if (c.errorText()) std::cerr << *c.errorText() << '\n';
          result = !c.errorText() && c.total() > 0 && c.sent() == c.total() ? 0 : 1;
          QCoreApplication::quit();
        }(controller, options, path->device(), status),
        endOnFailure(status));
  });
  QCoreApplication::exec();
  if (!options.printed.empty() && !path->writePrinted(options.printed)) {
    std::cerr << "Cannot write the printed labels to " << options.printed.string() << '\n';
    status = 1;
  }
  return status;
}

int listModels() {
  for (const auto& profile : pellora::PrinterProfile::all()) {
    std::cout << profile.id() << '\t' << profile.label() << '\t' << profile.printDots() << '\t'
              << (profile.classic() ? "classic Bluetooth" : "Bluetooth Low Energy") << '\n';
  }
  return 0;
}

int matchName(std::string_view name) {
  bool any = false;
  for (const auto& profile : pellora::PrinterProfile::all()) {
    if (profile.matches(name)) {
      std::cout << profile.id() << '\n';
      any = true;
    }
  }
  if (!any) std::cerr << "No printer model uses the name \"" << name << "\".\n";
  return any ? 0 : 1;
}

int showSettings() {
  pellora::QtEventLoop loop;
  pellora::QtAppDataFolder folder;
  ArgumentFiles none({});
  pellora::QtLowEnergyClient lowEnergy(loop);
  pellora::LabelController controller(loop, folder, none, lowEnergy);
  int status = 0;
  // Started from inside the Qt loop: a quit() before exec() would be lost.
  loop.post([&] {
    pellora::spawn(loop,
                   [](pellora::LabelController& c, const pellora::AppDataFolder& folder,
                      int& result) -> pellora::Task<void> {
                     co_await c.initialize();
                     const auto& s = c.settings();
                     std::cout << "file\t" << pellora::settingsFileIn(folder).string() << '\n'
                               << "model\t" << s.profile().label() << '\n'
                               << "size\t" << s.size().name() << '\n'
                               << "density\t" << s.density() << '\n'
                               << "speed\t" << s.speed() << '\n'
                               << "trim\t" << (s.trim() ? "on" : "off") << '\n'
                               << "dither\t" << (s.dither() ? "on" : "off") << '\n';
                     for (const auto& [model, device] : c.devices()) {
                       std::cout << "printer\t" << model << '\t' << device.name << " (" << device.id
                                 << ")\n";
                     }
                     if (c.statusText()) {
                       std::cerr << *c.statusText() << '\n';
                       result = 1;
                     }
                     QCoreApplication::quit();
                   }(controller, folder, status));
  });
  QCoreApplication::exec();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  pellora::tuneAllocatorForPages();
  // The tool never shows a window; the offscreen platform serves fonts and pictures anywhere.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QCoreApplication::setApplicationName(pellora::kApplicationName);
  QCoreApplication::setApplicationVersion(PELLORA_VERSION);

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    std::cout << kUsage;
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::cout << "pellora-cli " << PELLORA_VERSION << '\n';
    return 0;
  }
  if (args[0] == "render") return renderBatch(args, false);
  if (args[0] == "encode") return renderBatch(args, true);
  if (args[0] == "print") return printBatch(args);
  if (args[0] == "models" && args.size() == 1) return listModels();
  if (args[0] == "match" && args.size() == 2) return matchName(args[1]);
  if (args[0] == "settings" && args.size() == 1) return showSettings();
  std::cerr << "pellora-cli: unknown command or wrong arguments: " << args[0] << "\n\n" << kUsage;
  return 2;
}
