// pellora-cli: Pellora's pipeline without a window.
#include <signal.h>
#include <unistd.h>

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
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/controller/label_controller.h"
#include "app/core/label_encoding.h"
#include "app/core/printer_profile.h"
#include "app/services/allocator_tuning.h"
#include "app/services/bluetooth/bluetooth_printer.h"
#include "app/services/bluetooth/qt_low_energy_client.h"
#include "app/services/qt_app_data_folder.h"
#include "app/services/rendering/preview_png.h"
#include "async/qt/qt_event_loop.h"
#include "async/spawn.h"
#include "cli/output_folder.h"
#include "cli/stop_signals.h"
#include "cli/tab_fields.h"
#include "engine/headless_host.h"
#include "kelvaro/kelvaro.h"
#include "kelvaro/src/channels/platform_error.h"
#include "plugin/kelvaro_plugin_c_api.h"
#include "plugin/pin_prompt.h"
#include "sim/rig/virtual_bluetooth.h"

namespace {

// Shown on standard output when help is asked for and on standard error after a usage mistake. The
// option names, defaults and limits in this text are written out by hand, so a change to
// parseBatch, findPrinters, pairOrUnpair or sizeNamed needs the matching change here.
constexpr std::string_view kUsage =
    "Usage: pellora-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Prints PDFs and pictures on Bluetooth thermal label printers.\n"
    "\n"
    "Commands:\n"
    "  render [OPTIONS] --out DIR FILE...\n"
    "                  Import the files as one batch and write each page's preview to\n"
    "                  DIR/NNN.png (NNN: the page's position in the batch, from 001);\n"
    "                  numbered files of an earlier run in DIR are removed first.\n"
    "                  Prints a line per page: page id, page name, width x height in dots.\n"
    "  encode [OPTIONS] [--segmented] --out DIR FILE...\n"
    "                  The same, but writes each page's print job to DIR/NNN.bin.\n"
    "  print [OPTIONS] [--copies N] [--printed DIR] --printer ADDRESS FILE...\n"
    "                  Import the files as one batch and print every page N times (1 to 99,\n"
    "                  default 1) on the printer at ADDRESS, chosen for the model (for a\n"
    "                  classic model also the name of exactly one paired printer). Writes\n"
    "                  each status as a line to standard output and the error to standard\n"
    "                  error; exits 0 when every label was sent. Ctrl-C (SIGINT) or SIGTERM\n"
    "                  stops after the current write, as the stop button does; a second\n"
    "                  one ends at once.\n"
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
    "                    unpaired       not paired yet (classic)\n"
    "  find [--model ID] [--printer virtual[:OPTIONS]]\n"
    "                  Search for printers of the model (classic models: the paired ones)\n"
    "                  and list each as a line: id, name. Exits 1 when none is found.\n"
    "                  With --printer, a virtual printer of the model is the one in range.\n"
    "  pair ADDRESS [--pin PIN]\n"
    "                  Pair the classic printer at ADDRESS. A PIN the printer asks for is\n"
    "                  PIN, or asked on the terminal; a PIN it shows is confirmed when it\n"
    "                  equals PIN, or asked on the terminal. ADDRESS \"virtual[:OPTIONS]\"\n"
    "                  is an unpaired virtual printer (pin=DIGITS: it asks for that PIN;\n"
    "                  confirm=DIGITS: it shows it; not-pairable).\n"
    "  unpair ADDRESS  Remove the pairing of the printer at ADDRESS (\"virtual\": a paired\n"
    "                  virtual printer).\n"
    "  models          List the printer models: id, name, print width in dots, link.\n"
    "  match NAME      Show which printer models a Bluetooth device name belongs to.\n"
    "  settings        Show the saved print settings and the printer chosen for each model.\n"
    "\n"
    "Options of render, encode and print (the saved settings are never read or changed;\n"
    "\"--\" ends the options, so that every later argument is a file):\n"
    "  --model ID      Printer model id (see models); default munbyn-itpp130b.\n"
    "  --size SIZE     Label size: 100x150 (default), 4x6, 100x100, 50x30, or its full name.\n"
    "  --no-trim       Keep white page margins.\n"
    "  --dither        Dot patterns for photos.\n"
    "  --segmented     (encode) Compress in 4096-byte segments, as some printers need.\n"
    "\n"
    "Options:\n"
    "  -h, --help      Show this help.\n"
    "  --version       Show the version.\n"
    "\n"
    "Output lines separate their fields by tabs; a tab, newline, carriage return or\n"
    "backslash inside a field is written as \\t, \\n, \\r or \\\\. Standard output carries\n"
    "only results and status lines; diagnostics go to standard error.\n";

// The files named on the command line, as if picked in the file dialog.
class ArgumentFiles final : public pellora::FilePicker {
 public:
  explicit ArgumentFiles(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}
  // The list of strings the caller passes is ignored: whatever was named on the command line is
  // handed over, in the same order, as the batch.
  pellora::Task<std::vector<pellora::PickedFile>> pickFiles(std::vector<std::string>) override {
    std::vector<pellora::PickedFile> picked;
    for (const auto& file : files_) {
      // The error_code overload keeps a missing or unreadable file from throwing here. Such a file
      // is still picked, with no size, so what happens to it is decided by the import and not by
      // this picker.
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
  // QTemporaryDir reports a failed creation only through isValid(), so the check sits where the
  // path is first needed. The exception also keeps an empty path from being used as the settings
  // folder.
  std::filesystem::path path() const override {
    if (!folder_.isValid()) throw std::runtime_error("no temporary folder");
    return folder_.path().toStdString();
  }

 private:
  // Created with this object and deleted with its contents in the destructor, so settings written
  // during a run do not outlive it.
  QTemporaryDir folder_;
};

// What a command's flow does with a failure that escapes it: tell it, exit 1.
std::function<void(std::exception_ptr)> endOnFailure(int& status) {
  // The returned handler keeps a reference to the caller's status, which must therefore outlive
  // the spawned task. The commands meet this by declaring it beside the loop and returning only
  // after exec().
  return [&status](std::exception_ptr failure) {
    try {
      // An exception_ptr cannot be inspected directly; rethrowing it lets the catch clauses sort
      // it by type.
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      std::cerr << error.what() << '\n';
    } catch (...) {
      std::cerr << "unknown failure\n";
    }
    status = 1;
    // The failed flow never reached its own quit(), so without this one exec() would keep running
    // and the command would hang.
    QCoreApplication::quit();
  };
}

// The options of a virtual printer in --printer "virtual" or "virtual:OPTIONS", or none for the
// address of a real printer.
std::optional<std::string_view> virtualPrinterOptions(std::string_view printer) {
  // The result is a view into the argument, so the string behind `printer` has to live as long as
  // the view is used. An empty view means a virtual printer with default behaviour, which differs
  // from nullopt, a real printer.
  constexpr std::string_view kVirtual = "virtual";
  if (printer == kVirtual) return std::string_view();
  // Indexing is in range because the exact word was handled above, so a longer text has at least
  // one more character. "virtual:latency=20" gives "latency=20", "virtual:" gives an empty view,
  // and "virtually" is taken as a real printer's name.
  if (printer.starts_with(kVirtual) && printer[kVirtual.size()] == ':') {
    return printer.substr(kVirtual.size() + 1);
  }
  return std::nullopt;
}

// "AA:BB:CC:DD:EE:FF" in either letter case: an address rather than a printer's name.
bool looksLikeAddress(const std::string& text) {
  // Built once, on the first call. regex_match must cover the whole text, so five pairs, or an
  // address with anything before or after it, count as a name.
  static const std::regex address("([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}");
  return std::regex_match(text, address);
}

// The one paired printer called `name`. Fails, saying why, when there is none or several.
pellora::Task<pellora::PrinterDevice> pairedPrinterNamed(std::string name) {
  std::vector<pellora::kelvaro::BluetoothDevice> paired;
  try {
    // Only the channel's own failure is reworded here, with the error code standing in when there
    // is no message. The runtime_error then travels through the awaiting coroutine up to
    // endOnFailure, which prints it and sets exit code 1.
    paired = co_await pellora::kelvaro::Kelvaro::getPairedDevices();
  } catch (const pellora::kelvaro::PlatformError& error) {
    throw std::runtime_error("Cannot find the printer \u201C" + name + "\u201D: " +
                             (error.message().empty() ? error.code() : error.message()));
  }
  std::vector<pellora::PrinterDevice> named;
  for (const auto& device : paired) {
    // The comparison is exact and case-sensitive. A device that reports no name is treated as
    // having an empty one, which cannot match here because parseBatch refuses an empty --printer.
    if (device.name.value_or("") == name) named.push_back({device.address, name});
  }
  if (named.empty()) {
    throw std::runtime_error("No paired printer is called \u201C" + name + "\u201D.");
  }
  // Names are not unique among paired devices, and picking the first match could send labels to
  // the wrong printer, so the user has to choose by address.
  if (named.size() > 1) {
    throw std::runtime_error("Several paired printers are called \u201C" + name +
                             "\u201D: give the address of the one to use.");
  }
  co_return named.front();
}

// Only the commands that share parseBatch are listed; main dispatches the others by their text.
// The value decides which options are accepted and which are required.
enum class Command { render, encode, print };

// Filled by parseBatch and then passed by reference into the spawned coroutine, so the object must
// stay alive until exec() returns. An empty `out`, `printer` or `printed` means the option was not
// given.
struct BatchOptions {
  pellora::PrintSettings settings;
  bool segmented = false;
  std::filesystem::path out;
  std::vector<std::filesystem::path> files;
  // print only
  int copies = 1;
  // Kept exactly as typed: an address, a paired printer's name, or the virtual form. PrintPath
  // works out which one it is.
  std::string printer;
  std::filesystem::path printed;
};

// The short names are tried first, then the full name of each known size, both by exact match.
// "4x6" is found in the map, while "4X6" is found there no more than an unknown size is, and
// yields nullopt unless a full name is spelled that way.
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
  // An option that does not belong to the command fails its `&&` test below and falls through to
  // the "unknown option" branch, so `print --out` is refused and not silently ignored.
  const bool encode = command == Command::encode;
  const bool print = command == Command::print;
  bool optionsEnded = false;
  // Index 0 holds the command's own name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded) {
      options.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Takes the next argument as the option's value and moves the loop past it. For `--size 4x6
    // a.pdf`, i goes from "--size" to "4x6" and the loop's own step then lands on "a.pdf". The
    // value is taken whatever it looks like, even if it starts with "--"; at the end of the list i
    // stays put and nothing is returned.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--model") {
      // Read once, before the loop over the profiles, because each call of value() uses up another
      // argument. A missing id matches no profile and ends in the same error as an unknown one,
      // shown as "(none)".
      const auto id = value();
      bool known = false;
      for (const auto& profile : pellora::PrinterProfile::all()) {
        if (id && profile.id() == *id) {
          // copyWith replaces the named field and the rest of the settings carry over, so --model,
          // --size, --no-trim and --dither add up in whatever order they come.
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
      // Starting at 0 makes the range check catch failed conversions too, as from_chars leaves the
      // number untouched on failure. An empty text stops at `end` with 0 and is refused, and so is
      // a number too large for int.
      int copies = 0;
      const char* end = text ? text->data() + text->size() : nullptr;
      // The end-pointer test demands that the whole text is a number: "5x" stops at the x and is
      // refused, as is "+5", because from_chars takes no plus sign. "-3" parses completely but
      // fails the lower limit, and "05" is accepted as 5.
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
      // Only a double dash marks an option. An argument such as "-x.pdf" is taken as a file, while
      // a file whose name starts with "--" has to follow a bare "--".
      return "unknown option: " + arg;
    } else {
      options.files.emplace_back(arg);
    }
  }
  // Requirements that span several options are tested after the loop, since options may come in
  // any order: --printed can stand before the --printer it depends on.
  if (print && options.printer.empty()) return std::string("--printer ADDRESS is required");
  if (!print && options.out.empty()) return std::string("--out DIR is required");
  if (!options.printed.empty() && !virtualPrinterOptions(options.printer)) {
    return std::string("--printed needs a virtual printer");
  }
  if (options.files.empty()) return std::string("no files given");
  return std::nullopt;
}

// Writes a numbered file; on failure tells why on standard error and returns false.
bool writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // Turns the exception into a message and a plain result, so that the coroutine loop in
  // renderBatch and PrintPath::writePrinted can stop at the first file that fails.
  try {
    pellora::cli::writeNewFile(path, bytes);
    return true;
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return false;
  }
}

// render and encode: the batch as the program would build it, written to files.
int renderBatch(const std::vector<std::string>& args, bool encode) {
  BatchOptions options;
  // Usage mistakes give exit code 2 together with the usage text; everything that fails later
  // gives 1 with only its message. Scripts can tell the two apart, and the other commands follow
  // the same split.
  if (const auto error = parseBatch(args, encode ? Command::encode : Command::render, options)) {
    std::cerr << "pellora-cli: " << *error << "\n\n" << kUsage;
    return 2;
  }
  // The folder is checked and cleared before anything is imported.
  try {
    pellora::cli::prepareOutputFolder(options.out, encode ? "bin" : "png");
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  // The order of these locals matters: they are destroyed in reverse, so the controller goes
  // before the client, the picker, the folder and the loop it was given by reference.
  pellora::QtEventLoop loop;
  ScratchFolder folder;
  ArgumentFiles files(options.files);
  // Rendering reaches no printer; the client is only there because the controller holds one.
  pellora::QtLowEnergyClient lowEnergy(loop);
  pellora::LabelController controller(loop, folder, files, lowEnergy);
  int status = 0;
  // Nothing is sent here, so a signal simply ends the work early (the PDF helper with it):
  // exit 1, and no files of this run are written.
  pellora::cli::StopSignals stop([&status] {
    std::cerr << "Stopped.\n";
    status = 1;
    QCoreApplication::quit();
  });
  // A normal return lets ScratchFolder's destructor delete the folder, but an exit that skips
  // destructors would leave it behind. The paths are therefore registered in advance: the settings
  // file first, then the folder that contains it.
  stop.removeOnAbruptExit({folder.path() / "preferences.json"}, {folder.path()});
  // The work starts once exec() is running. The coroutine lambda captures nothing and gets its
  // data as parameters: a capturing lambda would be a temporary, gone after this statement, while
  // the suspended coroutine still used its captures. Parameters are kept in the coroutine's frame,
  // and those that are references point to locals that live until exec() has returned.
  loop.post([&] {
    pellora::spawn(
        loop,
        [](pellora::LabelController& c, const BatchOptions& o, bool enc,
           int& result) -> pellora::Task<void> {
          // The settings go in before the import so that the pages are built for the requested
          // model, size, trimming and dithering.
          co_await c.updateSettings(o.settings);
          co_await c.importFiles();
          // An error leaves the output folder without any page of this run, even if the controller
          // holds some pages by then.
          if (c.errorText()) {
            std::cerr << *c.errorText() << '\n';
            result = 1;
          } else {
            int position = 0;
            for (const auto& page : c.pages()) {
              // The counter is raised before use, so the first page gets number 1 and the numbers
              // follow the order of pages().
              const auto path = o.out / pellora::cli::numberedName(++position, enc ? "bin" : "png");
              bool written = false;
              if (enc) {
                // The job is encoded from the page's bitmap with the parsed settings, whereas the
                // render branch writes the preview bytes the controller already holds.
                written =
                    writeBytes(path, pellora::encodeLabel(page.bitmap, o.settings, o.segmented));
              } else {
                written = writeBytes(path, page.preview);
              }
              // Stops at the first failure. Files written earlier stay in the folder, and because
              // the line for a page is printed only after its file is written, standard output
              // lists exactly the pages that were written.
              if (!written) {
                result = 1;
                break;
              }
              // The id and the name are escaped so that a tab or newline inside them cannot be
              // mistaken for a separator; the dimensions are plain numbers and need no escaping.
              std::cout << pellora::cli::tabField(page.id) << '\t'
                        << pellora::cli::tabField(page.name) << '\t' << page.bitmap.width() << 'x'
                        << page.bitmap.height() << '\n';
            }
          }
          // Reached after success and after a reported error alike; it is what lets exec() return.
          // A failure that escapes the coroutine skips it and relies on endOnFailure instead.
          QCoreApplication::quit();
        }(controller, options, encode, status),
        endOnFailure(status));
  });
  // Blocks until the flow, endOnFailure or the signal handler calls quit(). Whichever it was has
  // left its verdict in status.
  QCoreApplication::exec();
  return status;
}

// The Bluetooth side of a print: virtual printers behind the real client, plug-in and
// transports, or the system's own Bluetooth for a real address.
class PrintPath {
 public:
  // Sets up one of two modes. With a virtual printer only virtual_ and device_ are filled;
  // otherwise lowEnergy_ is filled, and host_ as well for a classic model. The other methods test
  // virtual_ first and depend on this split.
  PrintPath(pellora::EventLoop& loop, const BatchOptions& options) {
    const pellora::PrinterProfile profile = options.settings.profile();
    if (const auto text = virtualPrinterOptions(options.printer)) {
      // An invalid_argument leaving this constructor is reported by printBatch as a usage mistake.
      // At this point nothing has been attached to Kelvaro, which matters because the destructor
      // does not run for a half-built object.
      const auto behaviour = pellora::sim::parseVirtualPrinterOptions(*text, profile);
      virtual_.emplace(loop);
      device_ = virtual_->addPrinter(profile, behaviour);
      return;
    }
    // A real printer: found by its address. Its name is looked up before the run (resolve).
    device_ = {options.printer, options.printer};
    // Created for classic models too, because the controller's constructor takes a Low Energy
    // client whatever the model.
    lowEnergy_.emplace(loop);
    if (profile.classic()) {
      host_.emplace(loop);
      // The plug-in is registered with the host before the Kelvaro client is attached to the same
      // host's messenger, so its side of the channel is in place before the first call is made.
      KelvaroPluginCApiRegisterWithRegistrar(host_->registrarForPlugin("KelvaroPluginCApi").ref());
      host_->window().show();
      pellora::kelvaro::Kelvaro::attach(host_->messenger());
    }
  }
  ~PrintPath() {
    // The destructor's body runs before the members are destroyed, so the client is detached while
    // the host and its messenger still exist. Without a host nothing was attached here, so there
    // is nothing to undo.
    if (host_) pellora::kelvaro::Kelvaro::detach();
  }

  pellora::LowEnergyClient& lowEnergy() {
    if (virtual_) return virtual_->lowEnergy();
    // Safe to dereference only because the constructor fills lowEnergy_ whenever virtual_ is
    // empty.
    return *lowEnergy_;
  }
  const pellora::PrinterDevice& device() const { return device_; }

  // A real Low Energy printer: the name it advertises, which the run shows and which decides how
  // its jobs are cut up. A real classic printer named rather than addressed: the one paired
  // printer of that name.
  pellora::Task<void> resolve(pellora::PrinterProfile profile) {
    // addPrinter has already supplied a complete device, so there is nothing to look up.
    if (virtual_) co_return;
    if (!profile.classic()) {
      std::optional<std::string> name;
      try {
        name = co_await lowEnergy_->advertisedName(device_.id);
      } catch (const pellora::LowEnergyError& error) {
        throw std::runtime_error("Cannot find the printer \u201C" + device_.id +
                                 "\u201D: " + error.what());
      }
      // A printer that advertises no name keeps the typed address as its name. A failed lookup, by
      // contrast, ends the run with an error before anything is sent.
      if (name) device_.name = *name;
      co_return;
    }
    // An address is used as it stands, without checking the paired devices, and also remains the
    // name that is shown.
    if (looksLikeAddress(device_.id)) co_return;
    auto lookup = pairedPrinterNamed(device_.name);
    device_ = co_await std::move(lookup);
  }

  // What the virtual printer printed, as previews: DIR/NNN.png (the folder was prepared before
  // the run).
  bool writePrinted(const std::filesystem::path& folder) {
    // Having no virtual printer counts as success, since there is nothing to write. parseBatch
    // already refuses --printed with a real printer.
    if (!virtual_) return true;
    int position = 0;
    for (const auto& label : virtual_->printed(device_)) {
      const auto path = folder / pellora::cli::numberedName(++position, "png");
      if (!writeBytes(path, pellora::encodePreviewPng(label.bitmap()))) return false;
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
  // Held in an optional so that the construction can sit inside the try block while the object
  // lives on to the end of the function, past the controller that uses its client.
  std::optional<PrintPath> path;
  try {
    path.emplace(loop, options);
  } catch (const std::invalid_argument& error) {
    std::cerr << "pellora-cli: " << error.what() << "\n\n" << kUsage;
    return 2;
  }
  // Checked and cleared before anything is imported or sent.
  if (!options.printed.empty()) {
    try {
      pellora::cli::prepareOutputFolder(options.printed, "png");
    } catch (const std::exception& error) {
      std::cerr << error.what() << '\n';
      return 1;
    }
  }
  ScratchFolder folder;
  ArgumentFiles files(options.files);
  pellora::LabelController controller(loop, folder, files, path->lowEnergy());
  // A signal stops the run as the stop button does; one that comes before the printing has
  // started keeps it from starting.
  pellora::cli::StopSignals stop([&controller] {
    // Unlike in renderBatch, the loop is not told to quit: cancel() lets the run wind down, and
    // the coroutine ends the loop itself. A signal that arrives before printing changes nothing
    // here and is noticed through requested() below.
    if (controller.printing()) controller.cancel();
  });
  stop.removeOnAbruptExit({folder.path() / "preferences.json"}, {folder.path()});
  std::optional<std::string> shown;
  const pellora::Subscription showing = controller.addListener([&] {
    const auto& status = controller.statusText();
    // The listener can be called for changes other than the status, so a text is printed only when
    // it differs from the last one. A cleared status resets that memory: "A", "A", none, "A" gives
    // two lines. std::endl flushes, so a program reading through a pipe sees each status as it
    // happens.
    if (status && status != shown) std::cout << *status << std::endl;
    shown = status;
  });
  int status = 0;
  loop.post([&] {
    pellora::spawn(
        loop,
        [](pellora::LabelController& c, const BatchOptions& o, PrintPath& route,
           pellora::cli::StopSignals& s, int& result) -> pellora::Task<void> {
          co_await c.updateSettings(o.settings);
          co_await c.importFiles();
          // Catches a signal that came during the import, before the printer is looked up or
          // contacted. If the import failed as well, its error takes precedence and is reported
          // further down.
          if (!c.errorText() && s.requested()) {
            std::cerr << pellora::kPrintingStopped << '\n';
            result = 1;
            QCoreApplication::quit();
            co_return;
          }
          if (!c.errorText()) {
            c.setCopies(o.copies);
            co_await route.resolve(o.settings.profile());
            // Fetched after resolve(), which may have rewritten the device. A copy taken earlier
            // would still carry the typed text as id or name.
            const pellora::PrinterDevice device = route.device();
            co_await c.selectDevice(device);
            // Asked again because the lookup and the selection both suspend, and a signal may have
            // come in the meantime.
            if (!s.requested()) co_await c.printLabels();
          }
          if (c.errorText()) std::cerr << *c.errorText() << '\n';
          // Success needs all three conditions. With 6 labels to send and 4 sent, the result is 1.
          // The test for a total above zero covers a run that never began, where 0 sent of 0 would
          // otherwise pass as complete.
          result = !c.errorText() && c.total() > 0 && c.sent() == c.total() ? 0 : 1;
          // Stopped before the printing began: nothing was sent.
          if (s.requested() && !c.errorText() && result != 0) {
            std::cerr << pellora::kPrintingStopped << '\n';
          }
          QCoreApplication::quit();
        }(controller, options, *path, stop, status),
        endOnFailure(status));
  });
  QCoreApplication::exec();
  // Runs after the loop has ended and also after a failed or stopped run, so the folder shows the
  // labels that did come out. The virtual printer is still there because `path` lives until the
  // function returns.
  if (!options.printed.empty() && !path->writePrinted(options.printed)) {
    std::cerr << "Cannot write the printed labels to " << options.printed.string() << '\n';
    status = 1;
  }
  return status;
}

// The PIN questions of a pairing, answered on the terminal: by --pin when given, else by asking
// when standard input is a terminal, else not at all (no PIN, not confirmed).
class TerminalPinPrompt final : public kelvaro::PinPrompt {
 public:
  explicit TerminalPinPrompt(std::optional<std::string> pin) : pin_(std::move(pin)) {}

  // Each path calls `done` exactly once, with an empty string when there is no PIN. A PIN from
  // --pin is passed on unchanged; only typed input is filtered.
  void GetPin(std::function<void(std::string pin)> done) override {
    if (pin_) return done(*pin_);
    if (!::isatty(STDIN_FILENO)) {
      std::cerr << "The printer asks for its PIN: give it with --pin.\n";
      return done({});
    }
    std::cerr << "Type the printer\u2019s PIN: " << std::flush;
    std::string line;
    // Waits for a whole line and blocks the calling thread meanwhile. At end of input the line is
    // empty, which comes out as no PIN.
    std::getline(std::cin, line);
    std::string digits;
    for (const char c : line) {
      // Keeps the digits and drops everything else, up to 15 of them: "12 34-5" becomes "12345".
      if (c >= '0' && c <= '9' && digits.size() < 15) digits += c;
    }
    done(digits);
  }

  void ConfirmPin(const std::string& pin, std::function<void(bool accepted)> done) override {
    // The two are compared as text, so leading zeros count: "0123" does not confirm "123".
    if (pin_) return done(*pin_ == pin);
    if (!::isatty(STDIN_FILENO)) {
      std::cerr << "The printer shows the PIN " << pin << ": confirm it with --pin " << pin
                << ".\n";
      return done(false);
    }
    std::cerr << "Does the printer show the PIN " << pin << "? [y/N] " << std::flush;
    std::string line;
    std::getline(std::cin, line);
    // Anything but these three answers refuses, including "Yes", an empty line and end of input,
    // so a pairing is never confirmed by accident.
    done(line == "y" || line == "Y" || line == "yes");
  }

 private:
  std::optional<std::string> pin_;
};

// The Bluetooth side of find, pair and unpair: one virtual printer in range behind the real
// client and plug-in, or the system's own Bluetooth.
class SearchPath {
 public:
  // `profile` and `paired` matter only for a virtual printer. For a real one the plug-in host is
  // set up whatever the model, unlike in PrintPath, because pair and unpair reach the printer
  // through Kelvaro alone.
  SearchPath(pellora::EventLoop& loop, pellora::PrinterProfile profile,
             std::optional<std::string_view> virtualOptions,
             std::shared_ptr<kelvaro::PinPrompt> prompt, bool paired) {
    if (virtualOptions) {
      auto options = pellora::sim::parseVirtualPrinterOptions(*virtualOptions);
      // The flag can only take the pairing away. With `paired` true the parsed options decide, so
      // "virtual:unpaired" stays unpaired in a search.
      if (!paired) options.paired = false;
      virtual_.emplace(loop, std::move(prompt));
      device_ = virtual_->addPrinter(profile, options);
      return;
    }
    lowEnergy_.emplace(loop);
    host_.emplace(loop);
    KelvaroPluginCApiRegisterWithOptions(host_->registrarForPlugin("KelvaroPluginCApi").ref(),
                                         nullptr, &prompt);
    host_->window().show();
    pellora::kelvaro::Kelvaro::attach(host_->messenger());
  }
  ~SearchPath() {
    // As in PrintPath, detaching has to happen here, before the members and with them the host are
    // destroyed.
    if (host_) pellora::kelvaro::Kelvaro::detach();
  }

  pellora::LowEnergyClient& lowEnergy() {
    if (virtual_) return virtual_->lowEnergy();
    return *lowEnergy_;
  }
  // The virtual printer, if there is one.
  const std::optional<pellora::PrinterDevice>& device() const { return device_; }

 private:
  std::optional<pellora::sim::VirtualBluetooth> virtual_;
  std::optional<pellora::QtLowEnergyClient> lowEnergy_;
  std::optional<pellora::engine::HeadlessHost> host_;
  std::optional<pellora::PrinterDevice> device_;
};

// A channel failure as one line: its code, and its message when it has one.
std::string describe(const pellora::kelvaro::PlatformError& error) {
  return error.message().empty() ? error.code() : error.code() + ": " + error.message();
}

// find: the printers a search of the controller finds for the model, one per line.
int findPrinters(const std::vector<std::string>& args) {
  pellora::PrinterProfile profile = pellora::PrinterProfile::munbyn;
  std::optional<std::string> printer;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // An option in last place has no value and falls into the "unexpected argument" branch, which
    // makes reading args[i + 1] below valid.
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--model" && hasValue) {
      const std::string& id = args[++i];
      bool known = false;
      for (const auto& each : pellora::PrinterProfile::all()) {
        if (each.id() == id) {
          profile = each;
          known = true;
        }
      }
      if (!known) {
        std::cerr << "pellora-cli: unknown model: " << id << "\n\n" << kUsage;
        return 2;
      }
    } else if (args[i] == "--printer" && hasValue && virtualPrinterOptions(args[i + 1])) {
      printer = args[++i];
    } else {
      std::cerr << "pellora-cli: find: unexpected argument: " << args[i] << "\n\n" << kUsage;
      return 2;
    }
  }
  pellora::QtEventLoop loop;
  std::optional<SearchPath> path;
  try {
    // The view handed over points into `printer`, which outlives this call. No PIN is given, since
    // a search does not pair, and `true` leaves the virtual printer paired, so that a classic
    // search, which lists paired devices, can find it.
    path.emplace(loop, profile,
                 printer ? virtualPrinterOptions(*printer) : std::optional<std::string_view>(),
                 std::make_shared<TerminalPinPrompt>(std::nullopt), true);
  } catch (const std::invalid_argument& error) {
    std::cerr << "pellora-cli: " << error.what() << "\n\n" << kUsage;
    return 2;
  }
  ScratchFolder folder;
  // The controller needs a file picker, but a search imports nothing, so this one is empty.
  ArgumentFiles none({});
  pellora::LabelController controller(loop, folder, none, path->lowEnergy());
  int status = 0;
  loop.post([&] {
    pellora::spawn(
        loop,
        [](pellora::LabelController& c, pellora::PrinterProfile p,
           int& result) -> pellora::Task<void> {
          // Only the model is replaced; the other settings stay as the controller starts with
          // them, as initialize() is not called here.
          co_await c.updateSettings(c.settings().copyWith({.profile = p}));
          co_await c.findPrinters();
          for (const auto& device : c.found()) {
            std::cout << pellora::cli::tabField(device.id) << '\t'
                      << pellora::cli::tabField(device.name) << '\n';
          }
          if (c.errorText()) std::cerr << *c.errorText() << '\n';
          // When nothing is found the status text may say why. It goes to standard error, so
          // standard output holds device lines and nothing else.
          if (c.found().empty() && c.statusText()) std::cerr << *c.statusText() << '\n';
          // The exit code depends only on whether a printer was found: an error reported alongside
          // some results still gives 0.
          result = c.found().empty() ? 1 : 0;
          QCoreApplication::quit();
        }(controller, profile, status),
        endOnFailure(status));
  });
  QCoreApplication::exec();
  return status;
}

// pair and unpair: through the Kelvaro client and the plug-in, as the application would.
int pairOrUnpair(const std::vector<std::string>& args, bool pair) {
  std::optional<std::string> address;
  std::optional<std::string> pin;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (pair && args[i] == "--pin" && i + 1 < args.size()) {
      pin = args[++i];
    } else if (!address && !args[i].starts_with("--")) {
      address = args[i];
    } else {
      std::cerr << "pellora-cli: " << args[0] << ": unexpected argument: " << args[i] << "\n\n"
                << kUsage;
      return 2;
    }
  }
  if (!address) {
    std::cerr << "pellora-cli: " << args[0] << " needs an ADDRESS\n\n" << kUsage;
    return 2;
  }
  pellora::QtEventLoop loop;
  std::optional<SearchPath> path;
  try {
    // The model is used only to build a virtual printer and has no effect on a real one. `!pair`
    // gives the virtual printer its starting state: unpaired when it is to be paired, and paired
    // when the pairing is to be removed.
    path.emplace(loop, pellora::PrinterProfile::phomemo241, virtualPrinterOptions(*address),
                 std::make_shared<TerminalPinPrompt>(pin), !pair);
  } catch (const std::invalid_argument& error) {
    std::cerr << "pellora-cli: " << error.what() << "\n\n" << kUsage;
    return 2;
  }
  // A virtual printer is addressed by the id the simulation gave it, since the typed "virtual:..."
  // text is no address. The string is passed to the coroutine by value and so lives in its frame.
  const std::string target = path->device() ? path->device()->id : *address;
  int status = 0;
  loop.post([&] {
    pellora::spawn(
        loop,
        [](std::string device, bool pairing, int& result) -> pellora::Task<void> {
          try {
            if (pairing) {
              auto asking = pellora::kelvaro::Kelvaro::pair(device);
              const bool paired = co_await std::move(asking);
              // A pairing can fail in two ways: the call returns false, or it throws a
              // PlatformError. Both give exit code 1. Other exceptions pass this try block and are
              // handled by endOnFailure.
              if (paired) {
                std::cout << "Paired " << device << '\n';
              } else {
                std::cerr << "Pairing with " << device << " did not succeed.\n";
              }
              result = paired ? 0 : 1;
            } else {
              auto removing = pellora::kelvaro::Kelvaro::unpair(device);
              co_await std::move(removing);
              // Unpairing returns no verdict to test: getting past the await means success, and
              // status keeps its initial 0.
              std::cout << "Unpaired " << device << '\n';
            }
          } catch (const pellora::kelvaro::PlatformError& error) {
            std::cerr << describe(error) << '\n';
            result = 1;
          }
          QCoreApplication::quit();
        }(target, pair, status),
        endOnFailure(status));
  });
  QCoreApplication::exec();
  return status;
}

int listModels() {
  // Reads only the built-in profiles, so it needs neither an event loop nor Bluetooth.
  for (const auto& profile : pellora::PrinterProfile::all()) {
    std::cout << profile.id() << '\t' << profile.label() << '\t' << profile.printDots() << '\t'
              << (profile.classic() ? "classic Bluetooth" : "Bluetooth Low Energy") << '\n';
  }
  return 0;
}

int matchName(std::string_view name) {
  bool any = false;
  for (const auto& profile : pellora::PrinterProfile::all()) {
    // The loop goes on after a hit because one device name can fit several models; each id is
    // printed on its own line.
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
  // The user's real data folder, where the other commands that build a controller use a
  // ScratchFolder. The settings shown are therefore the saved ones.
  pellora::QtAppDataFolder folder;
  ArgumentFiles none({});
  pellora::QtLowEnergyClient lowEnergy(loop);
  pellora::LabelController controller(loop, folder, none, lowEnergy);
  int status = 0;
  // Started from inside the Qt loop: a quit() before exec() would be lost.
  loop.post([&] {
    pellora::spawn(
        loop,
        [](pellora::LabelController& c, const pellora::AppDataFolder& dataFolder,
           int& result) -> pellora::Task<void> {
          // This is the step that loads the saved state; reading settings() or devices() before it
          // has finished would not show what was saved.
          co_await c.initialize();
          const auto& s = c.settings();
          std::cout << "file\t"
                    << pellora::cli::tabField(pellora::settingsFileIn(dataFolder).string()) << '\n'
                    << "model\t" << s.profile().label() << '\n'
                    << "size\t" << s.size().name() << '\n'
                    << "density\t" << s.density() << '\n'
                    << "speed\t" << s.speed() << '\n'
                    << "trim\t" << (s.trim() ? "on" : "off") << '\n'
                    << "dither\t" << (s.dither() ? "on" : "off") << '\n';
          for (const auto& [model, device] : c.devices()) {
            std::cout << "printer\t" << pellora::cli::tabField(model) << '\t'
                      << pellora::cli::tabField(device.name + " (" + device.id + ")") << '\n';
          }
          // A status text left after loading is treated as a problem and gives exit code 1, but
          // the settings above have been printed by then, so the user still sees what is in
          // effect.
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
  // A reader that goes away (| head) must not end a run half way: lines that cannot be written
  // are dropped, the run goes on and disconnects its printer.
  ::signal(SIGPIPE, SIG_IGN);
  // Standard output is for results and status lines; the plug-in's diagnostics go with ours.
  KelvaroPluginCApiSetLogSink(&std::cerr);
  // The tool never shows a window; the offscreen platform serves fonts and pictures anywhere.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Built before any command runs, since the event loop, the Bluetooth client and rendering all
  // depend on Qt being up.
  QGuiApplication app(argc, argv);
  QCoreApplication::setApplicationName(pellora::kApplicationName);
  QCoreApplication::setApplicationVersion(PELLORA_VERSION);

  // Copied after the application object was built, because Qt takes the options it recognises,
  // such as -platform, out of argc and argv. Read earlier, they would be mistaken for a command or
  // a file.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
    std::cout << kUsage;
    // Help that was asked for is a success; starting without a command shows the same text but
    // counts as a usage mistake.
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::cout << "pellora-cli " << PELLORA_VERSION << '\n';
    return 0;
  }
  if (args[0] == "render") return renderBatch(args, false);
  if (args[0] == "encode") return renderBatch(args, true);
  if (args[0] == "print") return printBatch(args);
  if (args[0] == "find") return findPrinters(args);
  if (args[0] == "pair") return pairOrUnpair(args, true);
  if (args[0] == "unpair") return pairOrUnpair(args, false);
  // The size checks send surplus or missing arguments of these three commands to the error below.
  // The commands above receive the whole list and check it themselves.
  if (args[0] == "models" && args.size() == 1) return listModels();
  if (args[0] == "match" && args.size() == 2) return matchName(args[1]);
  if (args[0] == "settings" && args.size() == 1) return showSettings();
  std::cerr << "pellora-cli: unknown command or wrong arguments: " << args[0] << "\n\n" << kUsage;
  return 2;
}
