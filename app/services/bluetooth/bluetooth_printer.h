#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/phomemo_link.h"
#include "app/core/printer_device.h"
#include "app/core/printer_profile.h"
#include "app/services/bluetooth/low_energy_client.h"
#include "async/event_loop.h"
#include "async/task.h"

namespace pellora {

// A write to a classic printer that did not complete in time.
class TimeoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one way the application reaches a printer: it finds printers of a model, connects to one,
// sends finished label jobs and disconnects. Classic models go through the classic-Bluetooth
// client (the Kelvaro facade, which must be attached to the messenger) and a PhomemoLink; the
// Low Energy model takes its jobs written to one characteristic in chunks paced by time.
//
// Everything runs on the event loop; the clients' events arrive there between the steps of an
// operation and only flip `connected`, which sending checks before every chunk or packet. The
// classic callback slots belong to this object from connect until disconnect.
class BluetoothPrinter {
 public:
  // The facts of each model (Low Energy channel, MTU, chunk sizes, pacing) live in its
  // PrinterProfile; these are the transport's own.
  static constexpr std::chrono::seconds kScanTime{8};
  static constexpr std::chrono::seconds kWriteTimeout{10};
  static constexpr std::chrono::milliseconds kDisconnectPause{1500};

  BluetoothPrinter(EventLoop& loop, LowEnergyClient& lowEnergy);
  ~BluetoothPrinter();
  BluetoothPrinter(const BluetoothPrinter&) = delete;
  BluetoothPrinter& operator=(const BluetoothPrinter&) = delete;

  // Printers of `profile`: classic models among the paired devices (no radio search), the Low
  // Energy model by a scan of kScanTime, each listed once in the order first seen.
  Task<std::vector<PrinterDevice>> find(PrinterProfile profile);

  // Opens the connection and, for classic models, the printer link. After a failure the caller
  // calls disconnect.
  Task<void> connect(PrinterDevice device, PrinterProfile profile);

  // Sends one complete label job. `isCancelled` is asked before every chunk or packet;
  // `onProgress` gets the share sent so far.
  Task<void> send(std::vector<std::uint8_t> bytes, std::function<bool()> isCancelled,
                  std::function<void(double)> onProgress);

  // Closes whatever is open; safe in any state. Waits kDisconnectPause before the platform
  // disconnect.
  Task<void> disconnect();

  // Opens the system's Bluetooth device picker so the user can pair a printer.
  Task<void> openPairing();

  // The printer report of the current link, or else the last one kept.
  std::optional<std::string> report() const;
  // The link of the current classic connection, if any.
  PhomemoLink* link() const { return link_.get(); }

  const std::optional<PrinterDevice>& device() const { return device_; }
  const std::optional<PrinterProfile>& profile() const { return profile_; }
  bool connected() const { return connected_; }
  bool writeWithoutResponse() const { return writeWithoutResponse_; }
  std::size_t chunkSize() const { return chunkSize_; }

  // Pacing after a Low Energy write of `length` bytes to a printer reached as `link` says,
  // rounded up to whole microseconds.
  static std::chrono::microseconds pacing(const LowEnergyFacts& link, std::size_t length);

 private:
  // Throws PrintProblem when printing was stopped or the link is down.
  void _checkLink(const std::function<bool()>& isCancelled) const;

  Task<void> connectClassic(PrinterProfile profile);
  Task<void> connectLowEnergy();
  Task<void> sendLowEnergy(std::vector<std::uint8_t> bytes, std::function<bool()> isCancelled,
                           std::function<void(double)> onProgress);
  Task<void> writeClassic(std::string address, Bytes bytes);
  void releaseClassicSlots();

  EventLoop& loop_;
  LowEnergyClient& lowEnergy_;
  std::optional<PrinterDevice> device_;
  std::optional<PrinterProfile> profile_;
  bool connected_ = false;
  bool writeWithoutResponse_ = false;
  std::size_t chunkSize_ = 20;
  Subscription connectionWatch_;
  std::unique_ptr<PhomemoLink> link_;
  std::optional<std::string> lastReport_;
  bool ownsClassicSlots_ = false;
};

// Texts the user sees.
inline constexpr const char* kNoPrintingChannel =
    "This printer does not expose the expected MUNBYN printing channel.";
inline constexpr const char* kNotWritable = "The printer’s Bluetooth channel is not writable.";
inline constexpr const char* kPrinterDisconnected =
    "The printer disconnected. Check the paper before printing again.";
inline constexpr const char* kPrintingStopped =
    "Printing stopped. Check the paper before printing again.";
inline constexpr const char* kConnectionLost =
    "Connection lost. Check the paper before printing again.";

}  // namespace pellora
