/*
 * Sets up virtual printers for both kinds of Bluetooth link and reads back what they received.
 * Option text is parsed into one structure with settings for both kinds; adding a printer passes
 * the part for its kind to the simulated classic Bluetooth or the simulated Low Energy client, and
 * records the device with its address. Later requests for labels, errors and arrival times find
 * that record by device id and read from the same simulation. The Kelvaro client stays attached to
 * the host's messenger for the lifetime of the object.
 */
#include "sim/rig/virtual_bluetooth.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "kelvaro/kelvaro.h"
#include "plugin/kelvaro_plugin_c_api.h"

namespace pellora::sim {

namespace {

// from_chars stops at the first character that does not fit, so the end is checked too: "12x" is
// refused, as are an empty value, a negative number and one too large for int.
int wholeNumber(std::string_view option, std::string_view value) {
  int number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size() || number < 0) {
    throw std::invalid_argument("Invalid virtual printer option: " + std::string(option));
  }
  return number;
}

// Accepts 1 to 16 digits. The value stays text, so leading zeros of a PIN survive.
bool digitsOnly(std::string_view text) {
  return !text.empty() && text.size() <= 16 &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string modelName(PrinterProfile profile) {
  return std::string(profile.typicalName());
}

}  // namespace

// Applies the options from left to right, so the last one to set a field wins:
// "latency=50,latency=80" ends with 80. Empty pieces, as in "off,,silent", are skipped, and an
// empty text gives the defaults.
VirtualPrinterOptions parseVirtualPrinterOptions(std::string_view text) {
  VirtualPrinterOptions options;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view option = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t equals = option.find('=');
    const std::string_view key = option.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : option.substr(equals + 1);
    // Kept apart from an empty value, so that "off" is accepted as a flag and "off=" is refused.
    const bool hasValue = equals != std::string_view::npos;
    const auto bad = [&] {
      return std::invalid_argument("Invalid virtual printer option: " + std::string(option));
    };
    if (key == "reject" && hasValue) {
      options.classic.rejections = wholeNumber(option, value);
    } else if (key == "latency" && hasValue) {
      options.classic.latency = std::chrono::milliseconds(wholeNumber(option, value));
      // The printer's kind is not known here, so an option that suits both kinds fills both parts.
      options.lowEnergy.writeTime = options.classic.latency;
      options.lowEnergy.writeWithoutResponseTime = options.classic.latency;
    } else if (key == "silent" && !hasValue) {
      options.classic.acknowledges = false;
    } else if (key == "cover-open" && !hasValue) {
      options.classic.cover = "OPEN";
    } else if (key == "drop-after" && hasValue) {
      options.classic.dropAfterFrames = wholeNumber(option, value);
      options.lowEnergy.dropAfterWrites = options.classic.dropAfterFrames;
    } else if (key == "off" && !hasValue) {
      options.off = true;
      options.lowEnergy.silent = true;
    } else if (key == "mtu" && hasValue) {
      options.lowEnergy.mtu =
          value == "none" ? std::nullopt : std::optional<int>(wholeNumber(option, value));
    } else if (key == "name" && hasValue && !value.empty()) {
      options.lowEnergy.name = std::string(value);
    } else if (key == "write-only-with-response" && !hasValue) {
      options.lowEnergy.writeWithoutResponse = false;
    } else if (key == "unpaired" && !hasValue) {
      options.paired = false;
    } else if ((key == "pin" || key == "confirm") && hasValue && digitsOnly(value)) {
      options.paired = false;
      options.pin = std::string(value);
      options.pairingAsks = key == "pin" ? ::kelvaro::os::PairingAsk::providePin
                                         : ::kelvaro::os::PairingAsk::displayPin;
    } else if (key == "not-pairable" && !hasValue) {
      options.paired = false;
      options.pairable = false;
    } else if (key == "not-writable" && !hasValue) {
      options.lowEnergy.write = false;
      options.lowEnergy.writeWithoutResponse = false;
    } else if (!option.empty()) {
      // Also reached by a known key in the wrong form, such as "pin=12a", "silent=1" or "name=".
      throw bad();
    }
  }
  return options;
}

// Parses the whole text first, so a malformed option is reported before a misplaced one. The
// second pass reads the text again because the parsed structure does not show which options were
// written: one set to its default value leaves no trace there.
VirtualPrinterOptions parseVirtualPrinterOptions(std::string_view text, PrinterProfile profile) {
  VirtualPrinterOptions options = parseVirtualPrinterOptions(text);
  // "latency", "drop-after" and "off" are in neither list because they apply to both kinds. A new
  // option for one kind must be added here as well as to the parser.
  static const std::vector<std::string_view> kClassicOnly = {
      "reject", "silent", "cover-open", "unpaired", "pin", "confirm", "not-pairable"};
  static const std::vector<std::string_view> kLowEnergyOnly = {
      "mtu", "name", "write-only-with-response", "not-writable"};
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view option = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::string_view key = option.substr(0, option.find('='));
    const auto& others = profile.classic() ? kLowEnergyOnly : kClassicOnly;
    if (std::find(others.begin(), others.end(), key) != others.end()) {
      throw std::invalid_argument(
          "Virtual printer option " + std::string(option) + " applies only to " +
          (profile.classic() ? "Bluetooth Low Energy" : "classic Bluetooth") +
          " printers, not to the " + std::string(profile.label()) + ".");
    }
  }
  return options;
}

VirtualBluetooth::VirtualBluetooth(EventLoop& loop, std::shared_ptr<::kelvaro::PinPrompt> pinPrompt)
    : lowEnergy_(loop),
      classic_(std::make_shared<::kelvaro::os::SimulatedBluetooth>(loop)),
      host_(loop) {
  // The registration takes the address of a pointer. Converting first gives it a shared_ptr to the
  // Bluetooth interface, which the address of classic_ would not be.
  const std::shared_ptr<::kelvaro::os::Bluetooth> bluetooth = classic_;
  KelvaroPluginCApiRegisterWithOptions(host_.registrarForPlugin("KelvaroPluginCApi").ref(),
                                       &bluetooth, &pinPrompt);
  host_.window().show();
  pellora::kelvaro::Kelvaro::attach(host_.messenger());
}

// The body runs while the host and its messenger still exist. The members go afterwards in reverse
// order of declaration, so the host is destroyed before the simulations it was set up with.
VirtualBluetooth::~VirtualBluetooth() {
  pellora::kelvaro::Kelvaro::detach();
}

PrinterDevice VirtualBluetooth::addPrinter(PrinterProfile profile) {
  return addPrinter(profile, VirtualPrinterOptions{});
}

PrinterDevice VirtualBluetooth::addPrinter(PrinterProfile profile,
                                           const VirtualPrinterOptions& options) {
  // Counts from 1 over both kinds together: a classic printer added first and a Low Energy one
  // added second get addresses ending in 1 and 2.
  const auto index = static_cast<::kelvaro::os::BluetoothAddress>(printers_.size() + 1);
  Printer printer;
  printer.classic = profile.classic();
  if (printer.classic) {
    printer.address = 0xDC0D30000000 + index;
    ::kelvaro::os::SimulatedDevice device{.name = modelName(profile), .paired = options.paired};
    device.can_pair = options.pairable;
    device.asks = options.pairingAsks;
    device.pin = options.pin;
    if (options.off) {
      device.connect_failure = ::kelvaro::os::OsError(static_cast<std::int32_t>(0x80070079),
                                                      "The semaphore timeout period has expired.");
    }
    classic_->AddDevice(printer.address, device, options.classic);
    printer.device = {::kelvaro::os::AddressText(printer.address), device.name};
  } else {
    printer.address = 0xC47F0E000000 + index;
    const std::string id = ::kelvaro::os::AddressText(printer.address);
    LowEnergyBehaviour behaviour = options.lowEnergy;
    // A name still equal to the default counts as not given and gives way to the model's typical
    // name; any other name is kept.
    if (options.lowEnergy.name == LowEnergyBehaviour().name) behaviour.name = modelName(profile);
    lowEnergy_.addPrinter(id, behaviour);
    printer.device = {id, behaviour.name.value_or("")};
  }
  printers_.push_back(printer);
  return printer.device;
}

// Compares the id alone, so the name in the caller's record does not matter. An unknown device
// throws, and so do the public getters that call this. The reference points into printers_, so
// adding a printer can invalidate it.
const VirtualBluetooth::Printer& VirtualBluetooth::find(const PrinterDevice& device) const {
  for (const Printer& printer : printers_) {
    if (printer.device.id == device.id) return printer;
  }
  throw std::out_of_range("No virtual printer " + device.id);
}

const std::vector<PrintedLabel>& VirtualBluetooth::printed(const PrinterDevice& device) {
  const Printer& printer = find(device);
  if (printer.classic) return classic_->Printer(printer.address).labels();
  return lowEnergy_.printer(device.id).labels();
}

const std::vector<std::string>& VirtualBluetooth::errors(const PrinterDevice& device) {
  const Printer& printer = find(device);
  if (printer.classic) return classic_->Printer(printer.address).errors();
  return lowEnergy_.printer(device.id).errors();
}

const std::vector<TimePoint>& VirtualBluetooth::firstBytes(const PrinterDevice& device) {
  // Static, because the caller receives a reference that must outlive the call. The lookup still
  // comes before it is returned, so an unknown device throws here too.
  static const std::vector<TimePoint> none;
  const Printer& printer = find(device);
  if (printer.classic) return classic_->Printer(printer.address).firstBytes();
  return none;
}

// The two clocks count from different starting points, so the age measured on the loop's clock is
// subtracted from the current system time: two seconds ago at system time 1000.5 gives
// "998.500000".
std::string firstBytesLine(EventLoop& loop, TimePoint at) {
  const auto ago = std::chrono::duration_cast<std::chrono::system_clock::duration>(loop.now() - at);
  const auto wall = std::chrono::system_clock::now() - ago;
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(wall.time_since_epoch()).count();
  char line[48];
  // The remainder is padded to six digits, so 5 microseconds print as .000005 and not as .5.
  std::snprintf(line, sizeof line, "%lld.%06lld\n", static_cast<long long>(micros / 1000000),
                static_cast<long long>(micros % 1000000));
  return line;
}

}  // namespace pellora::sim
