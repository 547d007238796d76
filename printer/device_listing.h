#pragma once

#include <memory>
#include <vector>

#include "async/event_loop.h"
#include "printer/printer_search.h"

namespace pellora {
class QtLowEnergyClient;
}

namespace pellora::printer {

// The device lists of pellora-printer's two schemes for PAPPL, whose threads ask for them: the
// virtual printer of each model of the scheme's kind of link, then the real printers a
// PrinterSearch finds on the system's Bluetooth. The search runs on the loop's thread; the
// asking thread waits for it.
class DeviceListing {
 public:
  // Made on the loop's thread, which must run a Qt event loop while lists are asked for.
  explicit DeviceListing(EventLoop& loop);
  ~DeviceListing();
  DeviceListing(const DeviceListing&) = delete;
  DeviceListing& operator=(const DeviceListing&) = delete;

  // The devices of the classic scheme, or of the Low Energy one. Any thread but the loop's.
  std::vector<DeviceEntry> list(bool classic);

 private:
  Task<std::vector<FoundPrinter>> find(bool classic);

  EventLoop& loop_;
  // Loop thread only; made at the first search.
  std::unique_ptr<QtLowEnergyClient> lowEnergy_;
  std::unique_ptr<PrinterSearch> search_;
};

// The devices of one scheme without a search: the virtual printers only.
std::vector<DeviceEntry> virtualDevices(bool classic);

}  // namespace pellora::printer
