/*
 * Finds a printer, connects to it, sends it jobs and disconnects, over either a classic serial
 * link or Low Energy writes, as the profile decides. connect stores the device and profile that
 * the later steps read, then prepares a PhomemoLink or a characteristic with a chunk size. send
 * needs that preparation and picks the same path again. Connection callbacks keep connected_ up to
 * date while a job runs, and each path checks it so that a lost printer ends the job. disconnect
 * takes all of this down and keeps the link's last report.
 */
#include "app/services/bluetooth/bluetooth_printer.h"

#include <algorithm>
#include <exception>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/core/print_problem.h"
#include "async/sleep.h"
#include "async/timeout.h"
#include "kelvaro/kelvaro.h"

namespace pellora {

using kelvaro::BluetoothConnectionEvent;
using kelvaro::BluetoothConnectionState;
using kelvaro::Kelvaro;

namespace {

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerCase(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lowerAscii);
  return lowered;
}

// Bluetooth addresses are hexadecimal: the same address may come back in another letter case.
bool sameAddress(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

}  // namespace

BluetoothPrinter::BluetoothPrinter(EventLoop& loop, LowEnergyClient& lowEnergy)
    : loop_(loop), lowEnergy_(lowEnergy) {}

BluetoothPrinter::~BluetoothPrinter() {
  // The slots hold this object; they must not outlive it.
  if (ownsClassicSlots_) releaseClassicSlots();
}

std::chrono::microseconds BluetoothPrinter::pacing(const LowEnergyFacts& link, std::size_t length) {
  const auto perUnit = static_cast<std::size_t>(link.pacingTime.count());
  // Adding pacingBytes - 1 before dividing rounds up. With 8000 µs per 180 bytes, a write of 180
  // bytes gives 8000 µs, and one of 20 bytes gives 160179 / 180 = 889 µs.
  return std::chrono::microseconds((length * perUnit + link.pacingBytes - 1) / link.pacingBytes);
}

Task<std::vector<PrinterDevice>> BluetoothPrinter::find(PrinterProfile profile) {
  co_await lowEnergy_.requestPermissions();
  std::vector<PrinterDevice> found;
  if (profile.classic()) {
    // Only paired printers can be reached over a serial port, so there is no radio search.
    const std::vector<kelvaro::BluetoothDevice> pairedDevices =
        co_await Kelvaro::getPairedDevices();
    for (const auto& paired : pairedDevices) {
      // A paired device without a name is tested as empty text, which no model accepts.
      const std::string name = paired.name.value_or(std::string());
      if (profile.matches(name)) found.push_back(PrinterDevice{paired.address, name});
    }
    co_return found;
  }

  // A printer advertises many times during a scan: it keeps the place of its first sighting and
  // takes the latest name.
  std::unordered_map<std::string, std::size_t> places;
  auto onResult = [&found, &places, profile](const LowEnergyScanResult& result) {
    const std::string name = result.name.value_or(std::string());
    if (!profile.matches(name)) return;
    // try_emplace leaves an existing entry alone, so place->second is the index of the first
    // sighting, whether or not this one is new.
    const auto [place, added] = places.try_emplace(result.deviceId, found.size());
    if (added) {
      found.push_back(PrinterDevice{result.deviceId, name});
    } else {
      found[place->second].name = name;
    }
  };
  // The callback refers to locals of this coroutine. The subscription is declared after them, so
  // it is also destroyed before them if the search is abandoned halfway.
  Subscription results = lowEnergy_.scanResults(std::move(onResult));
  std::exception_ptr failure;
  try {
    co_await lowEnergy_.startScan();
    co_await sleep(loop_, kScanTime);
  } catch (...) {
    // A coroutine cannot wait inside a catch block, so the failure is kept here and the scan is
    // stopped further down.
    failure = std::current_exception();
  }
  // Ends before the wait for stopScan, so that late sightings cannot change the list any more.
  results.end();
  if (failure) {
    // The scan's own failure is the one to report; stopping is only tidying up.
    try {
      co_await lowEnergy_.stopScan();
    } catch (...) {
    }
    std::rethrow_exception(failure);
  }
  // After a successful scan, a failure to stop is passed on to the caller.
  co_await lowEnergy_.stopScan();
  co_return found;
}

Task<void> BluetoothPrinter::connect(PrinterDevice device, PrinterProfile profile) {
  // Stored before the first wait and kept if connecting fails, so that disconnect still knows
  // which printer to release.
  device_ = std::move(device);
  profile_ = profile;
  co_await lowEnergy_.requestPermissions();
  if (profile.classic()) {
    co_await connectClassic(profile);
  } else {
    co_await connectLowEnergy();
  }
}

Task<void> BluetoothPrinter::connectClassic(PrinterProfile profile) {
  const std::string address = device_->id;
  auto write = [this, address](Bytes bytes) { return writeClassic(address, std::move(bytes)); };
  auto isConnected = [this] { return connected_; };
  // The link must exist before the data callback is set, as that callback hands it the bytes. Both
  // callbacks are in place before the connection is opened, so early data and state changes are
  // not missed.
  link_ = std::make_unique<PhomemoLink>(loop_, std::move(write), std::move(isConnected));

  // Tells the destructor that callbacks holding this object are registered and have to be cleared.
  ownsClassicSlots_ = true;
  Kelvaro::onData([this, address](const std::string& from, const engine::Bytes& bytes) {
    if (sameAddress(from, address) && link_) link_->receive(bytes);
  });
  Kelvaro::onConnectionStateChanged([this, address](const BluetoothConnectionEvent& event) {
    if (sameAddress(event.address, address)) {
      connected_ = event.state == BluetoothConnectionState::connected;
    }
  });

  co_await Kelvaro::connect(address);
  // Set here as well as by the callback, so that the link sees a live connection while it opens
  // even if the event has not arrived yet.
  connected_ = true;
  co_await link_->open(profile);
}

Task<void> BluetoothPrinter::writeClassic(std::string address, Bytes bytes) {
  // The plug-in's send cannot be called back: after the time limit it goes on unobserved.
  auto timedOut = [] {
    return std::make_exception_ptr(TimeoutError("The printer did not take the data within " +
                                                std::to_string(kWriteTimeout.count()) +
                                                " seconds."));
  };
  co_await withTimeout(loop_, Kelvaro::send(std::move(address), std::move(bytes)), kWriteTimeout,
                       timedOut);
}

Task<void> BluetoothPrinter::connectLowEnergy() {
  const std::string id = device_->id;
  auto onChange = [this](bool up) { connected_ = up; };
  // Watching starts before connecting, so that a drop during the steps below is already noticed.
  connectionWatch_ = lowEnergy_.connectionState(id, std::move(onChange));

  co_await lowEnergy_.connect(id);
  connected_ = true;

  const LowEnergyFacts& facts = *profile_->lowEnergy();
  const std::vector<LowEnergyService> services = co_await lowEnergy_.discoverServices(id);
  // Points into services, which therefore has to stay alive and unchanged while channel is in use.
  const LowEnergyCharacteristic* channel = nullptr;
  for (const auto& service : services) {
    // The UUIDs in facts are already in lower case, so only the printer's side is converted. A
    // matching service that lacks the characteristic does not end the search.
    if (lowerCase(service.uuid) != facts.service) continue;
    for (const auto& characteristic : service.characteristics) {
      if (lowerCase(characteristic.uuid) == facts.characteristic) {
        channel = &characteristic;
        break;
      }
    }
    if (channel != nullptr) break;
  }
  if (channel == nullptr) throw PrintProblem(kNoPrintingChannel);
  // When the characteristic offers both kinds of write, the one without response is used.
  writeWithoutResponse_ = channel->properties.writeWithoutResponse;
  if (!channel->properties.writeWithoutResponse && !channel->properties.write) {
    throw PrintProblem(kNotWritable);
  }

  int mtu = facts.mtuFallback;
  try {
    mtu = co_await lowEnergy_.requestMtu(id, facts.mtuAskedFor);
  } catch (...) {
    // Not an error: the printer then gets writes that fit the smallest MTU of all.
    mtu = facts.mtuFallback;
  }
  const bool smallChunks =
      upperCaseForMatching(device_->name).find(facts.smallChunkMarker) != std::string::npos;
  const long ceiling =
      static_cast<long>(smallChunks ? facts.smallChunkCeiling : facts.chunkCeiling);
  // Three bytes of the MTU go to the header of a write. An MTU of 185 leaves 182, capped at 180,
  // or at 120 for a name with the marker; the fallback of 23 leaves 20. The minimum of 1 keeps the
  // send loop moving forward whatever MTU is reported.
  chunkSize_ = static_cast<std::size_t>(std::max(1L, std::min(ceiling, long{mtu} - 3)));
}

Task<void> BluetoothPrinter::send(std::vector<std::uint8_t> bytes,
                                  std::function<bool()> isCancelled,
                                  std::function<void(double)> onProgress) {
  if (!device_ || !connected_) throw PrintProblem(kPrinterDisconnected);
  if (profile_ && profile_->classic() && link_) {
    // The link gets a check that throws, so a stop or a lost connection leaves its send as a
    // PrintProblem.
    auto check = [this, isCancelled] { _checkLink(isCancelled); };
    co_await link_->send(std::move(bytes), std::move(check), std::move(onProgress));
    co_return;
  }
  co_await sendLowEnergy(std::move(bytes), std::move(isCancelled), std::move(onProgress));
}

Task<void> BluetoothPrinter::sendLowEnergy(std::vector<std::uint8_t> bytes,
                                           std::function<bool()> isCancelled,
                                           std::function<void(double)> onProgress) {
  // A copy, because disconnect may empty device_ while this coroutine is waiting.
  const std::string id = device_->id;
  const std::size_t length = bytes.size();
  // A view into bytes, which lives in the coroutine's frame until the last write is done.
  const std::span<const std::uint8_t> job(bytes);
  // A classic profile whose link is gone also ends up here and is reported as disconnected.
  if (!profile_ || profile_->lowEnergy() == nullptr) throw PrintProblem(kPrinterDisconnected);
  const LowEnergyFacts& facts = *profile_->lowEnergy();
  const std::string service(facts.service);
  const std::string characteristic(facts.characteristic);
  // A job of 400 bytes with chunks of 180 goes out as 180, 180 and 40 bytes, with progress 0.45,
  // 0.9 and 1. An empty job writes nothing and reports no progress, so the division by length is
  // not reached.
  for (std::size_t offset = 0; offset < length; offset += chunkSize_) {
    // Checked before each chunk, so a stop takes effect after the current write and its pause.
    if (isCancelled && isCancelled()) throw PrintProblem(kPrintingStopped);
    if (!connected_) throw PrintProblem(kConnectionLost);
    const std::size_t end = std::min(offset + chunkSize_, length);
    co_await lowEnergy_.write(id, service, characteristic, job.subspan(offset, end - offset),
                              writeWithoutResponse_);
    co_await sleep(loop_, pacing(facts, end - offset));
    if (onProgress) onProgress(static_cast<double>(end) / static_cast<double>(length));
  }
}

void BluetoothPrinter::_checkLink(const std::function<bool()>& isCancelled) const {
  // The stop is tested first: if the user stopped and the connection also dropped, the job counts
  // as stopped.
  if (isCancelled && isCancelled()) throw PrintProblem(kPrintingStopped);
  if (!connected_) throw PrintProblem(kConnectionLost);
}

void BluetoothPrinter::releaseClassicSlots() {
  Kelvaro::onData(nullptr);
  Kelvaro::onConnectionStateChanged(nullptr);
  ownsClassicSlots_ = false;
}

Task<void> BluetoothPrinter::disconnect() {
  // Taking the device out first makes send refuse new jobs during the waits below, and a second
  // disconnect finds no device to release.
  const std::optional<PrinterDevice> device = std::exchange(device_, std::nullopt);
  const std::optional<PrinterProfile> profile = profile_;
  connectionWatch_.end();
  Kelvaro::onData(nullptr);
  // Must come before the reset, which destroys the link and its report.
  if (link_) lastReport_ = link_->report();
  link_.reset();
  Kelvaro::onConnectionStateChanged(nullptr);
  ownsClassicSlots_ = false;
  if (device) {
    co_await sleep(loop_, kDisconnectPause);
    if (profile && profile->classic()) {
      co_await Kelvaro::disconnect(device->id);
    } else {
      co_await lowEnergy_.disconnect(device->id);
    }
  }
  connected_ = false;
}

std::optional<std::string> BluetoothPrinter::report() const {
  // A live link answers for itself; after disconnect the saved report takes its place.
  if (link_) return link_->report();
  return lastReport_;
}

Task<void> BluetoothPrinter::openPairing() {
  co_await lowEnergy_.requestPermissions();
  co_await Kelvaro::showBluetoothAccessoryPicker();
}

}  // namespace pellora
