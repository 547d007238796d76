/*
 * Builds device lists by joining the fixed virtual printers with those a Bluetooth search finds.
 * The calling thread enters through list, which posts the search to the event loop and blocks on a
 * future until the loop fulfils the promise. The search objects are created on first use and kept
 * for later lists.
 */
#include "printer/device_listing.h"

#include <future>

#include "app/services/bluetooth/qt_low_energy_client.h"
#include "async/spawn.h"
#include "plugin/os/platform_bluetooth.h"

namespace pellora::printer {

std::vector<DeviceEntry> virtualDevices(bool classic) {
  std::vector<DeviceEntry> entries;
  for (const PrinterProfile& profile : PrinterProfile::all()) {
    if (profile.classic() == classic) entries.push_back(virtualDeviceEntry(profile));
  }
  return entries;
}

DeviceListing::DeviceListing(EventLoop& loop) : loop_(loop) {}

// Defined here, where QtLowEnergyClient is a complete type; the header only declares it.
DeviceListing::~DeviceListing() = default;

Task<std::vector<FoundPrinter>> DeviceListing::find(bool classic) {
  if (!search_) {
    lowEnergy_ = std::make_unique<QtLowEnergyClient>(loop_);
    search_ = std::make_unique<PrinterSearch>(loop_, kelvaro::os::PlatformBluetooth(), *lowEnergy_);
  }
  if (classic) co_return search_->pairedClassic();
  co_return co_await search_->lowEnergy();
}

std::vector<DeviceEntry> DeviceListing::list(bool classic) {
  std::vector<DeviceEntry> entries = virtualDevices(classic);
  auto found = std::make_shared<std::promise<std::vector<FoundPrinter>>>();
  std::future<std::vector<FoundPrinter>> result = found->get_future();
  loop_.post([this, classic, found] {
    // The lambda captures nothing and takes its state as parameters: those are copied into the
    // coroutine frame, while captures would die with the lambda object once the coroutine
    // suspends.
    auto run = [](DeviceListing* listing, bool ofClassic,
                  std::shared_ptr<std::promise<std::vector<FoundPrinter>>> to) -> Task<void> {
      to->set_value(co_await listing->find(ofClassic));
    };
    spawn(loop_, run(this, classic, found), [found](std::exception_ptr) {
      // The search finds nothing rather than fail; should it fail all the same, the list keeps
      // the virtual printers.
      found->set_value({});
    });
  });
  for (const FoundPrinter& printer : result.get()) entries.push_back(deviceEntry(printer));
  return entries;
}

}  // namespace pellora::printer
