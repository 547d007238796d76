/*
 * Sets up one of two ways to a printer, chosen in the constructor by the text naming it: a
 * simulated Bluetooth rig, or the system's Low Energy client with, where needed, a hosted classic
 * plug-in. The accessors then hide which one is in use. A real printer starts with the given text
 * as both id and name; resolve, run on the event loop before the device is used for printing,
 * fills in the rest.
 */
#include "cli/printer_route.h"

#include <regex>
#include <stdexcept>
#include <utility>

#include "kelvaro/kelvaro.h"
#include "kelvaro/src/channels/platform_error.h"
#include "plugin/kelvaro_plugin_c_api.h"

namespace pellora::cli {

namespace {

// "AA:BB:CC:DD:EE:FF" in either letter case: an address rather than a printer's name.
bool looksLikeAddress(const std::string& text) {
  // Five pairs with a colon and a last one without; regex_match takes the whole text, so "AA:BB"
  // or a longer string is a name.
  static const std::regex address("([0-9A-Fa-f]{2}:){5}[0-9A-Fa-f]{2}");
  return std::regex_match(text, address);
}

// The one paired printer called `name`. Fails, saying why, when there is none or several.
Task<PrinterDevice> pairedPrinterNamed(std::string name) {
  // A nameless device compares as an empty string and never matches, since resolve only gets here
  // with a name that is not empty.
  std::vector<kelvaro::BluetoothDevice> paired;
  try {
    paired = co_await kelvaro::Kelvaro::getPairedDevices();
  } catch (const kelvaro::PlatformError& error) {
    throw std::runtime_error("Cannot find the printer \u201C" + name + "\u201D: " +
                             (error.message().empty() ? error.code() : error.message()));
  }
  std::vector<PrinterDevice> named;
  for (const auto& device : paired) {
    if (device.name.value_or("") == name) named.push_back({device.address, name});
  }
  if (named.empty()) {
    throw std::runtime_error("No paired printer is called \u201C" + name + "\u201D.");
  }
  // Names need not be unique, so several matches are refused rather than one picked by its place
  // in the list.
  if (named.size() > 1) {
    throw std::runtime_error("Several paired printers are called \u201C" + name +
                             "\u201D: give the address of the one to use.");
  }
  co_return named.front();
}

}  // namespace

std::optional<std::string_view> virtualPrinterOptions(std::string_view printer) {
  constexpr std::string_view kVirtual = "virtual";
  if (printer == kVirtual) return std::string_view();
  // Longer than "virtual" here, as the equal case has returned, so the index is in range.
  // "virtual:x" gives "x", "virtual:" gives empty options, and "virtual2" is taken as a real
  // printer's name. The view points into the caller's text.
  if (printer.starts_with(kVirtual) && printer[kVirtual.size()] == ':') {
    return printer.substr(kVirtual.size() + 1);
  }
  return std::nullopt;
}

PrinterRoute::PrinterRoute(EventLoop& loop, Options options) : profile_(options.profile) {
  if (const auto text = virtualPrinterOptions(options.printer)) {
    auto behaviour = options.optionsForModel
                         ? sim::parseVirtualPrinterOptions(*text, options.profile)
                         : sim::parseVirtualPrinterOptions(*text);
    // Comes after parsing, so it overrides what the options say about pairing.
    if (options.unpaired) behaviour.paired = false;
    virtual_.emplace(loop, std::move(options.pinPrompt));
    device_ = virtual_->addPrinter(options.profile, behaviour);
    return;
  }
  // A real printer: found by its address. Its name is looked up before the run (resolve).
  if (!options.printer.empty()) device_ = PrinterDevice{options.printer, options.printer};
  lowEnergy_.emplace(loop);
  // Without this host there is no classic client to call, so a Low Energy model gets one only when
  // asked for.
  if (options.profile.classic() || options.alwaysClassic) {
    host_.emplace(loop);
    KelvaroPluginCApiRegisterWithOptions(host_->registrarForPlugin("KelvaroPluginCApi").ref(),
                                         nullptr, &options.pinPrompt);
    host_->window().show();
    kelvaro::Kelvaro::attach(host_->messenger());
  }
}

PrinterRoute::~PrinterRoute() {
  // Runs before the members are destroyed, so the client is detached while the host it was
  // attached to still exists.
  if (host_) kelvaro::Kelvaro::detach();
}

LowEnergyClient& PrinterRoute::lowEnergy() {
  if (virtual_) return virtual_->lowEnergy();
  // The constructor fills either virtual_ or lowEnergy_, so this one is set whenever there is no
  // virtual printer.
  return *lowEnergy_;
}

Task<void> PrinterRoute::resolve() {
  if (virtual_ || !device_) co_return;
  if (!profile_.classic()) {
    std::optional<std::string> name;
    try {
      name = co_await lowEnergy_->advertisedName(device_->id);
    } catch (const LowEnergyError& error) {
      throw std::runtime_error("Cannot find the printer \u201C" + device_->id +
                               "\u201D: " + error.what());
    }
    // With no advertised name, the text given by the user stays as the name.
    if (name) device_->name = *name;
    co_return;
  }
  if (looksLikeAddress(device_->id)) co_return;
  auto lookup = pairedPrinterNamed(device_->name);
  // Replaces the whole device: until now its id was the name typed, and from here on it is the
  // paired printer's address.
  device_ = co_await std::move(lookup);
}

const std::vector<sim::PrintedLabel>* PrinterRoute::printed() {
  if (!virtual_ || !device_) return nullptr;
  return &virtual_->printed(*device_);
}

std::vector<TimePoint> PrinterRoute::firstBytes() {
  if (!virtual_ || !device_) return {};
  return virtual_->firstBytes(*device_);
}

}  // namespace pellora::cli
