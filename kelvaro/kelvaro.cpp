#include "kelvaro/kelvaro.h"

#include <memory>
#include <utility>

#include "kelvaro/src/platforms/accessory_manager.h"

namespace pellora::kelvaro {

namespace {

// The facade's own callbacks record, made on first use; the platform object is told to use it
// before every operation.
std::shared_ptr<KelvaroCallbacks>& callbacks() {
  static std::shared_ptr<KelvaroCallbacks> record;
  if (!record) record = std::make_shared<KelvaroCallbacks>();
  return record;
}

}  // namespace

void Kelvaro::attach(engine::BinaryMessenger& messenger) {
  AccessoryManager::attach(messenger);
}

void Kelvaro::detach() {
  AccessoryManager::detach();
  callbacks().reset();
}

KelvaroInterface& Kelvaro::platform() {
  KelvaroInterface& platform = AccessoryManager::instance();
  platform.useCallbacks(callbacks());
  return platform;
}

// Each operation is a coroutine of its own, so that a missing messenger fails the operation when
// it is awaited, like every other failure.
Task<std::vector<BluetoothDevice>> Kelvaro::getPairedDevices() {
  co_return co_await platform().getPairedDevices();
}

Task<void> Kelvaro::connect(std::string address) {
  co_await platform().connect(std::move(address));
}

Task<void> Kelvaro::send(std::string address, engine::Bytes bytes) {
  co_await platform().send(std::move(address), std::move(bytes));
}

Task<void> Kelvaro::disconnect(std::string address) {
  co_await platform().disconnect(std::move(address));
}

Task<void> Kelvaro::showBluetoothAccessoryPicker() {
  co_await platform().showBluetoothAccessoryPicker();
}

Task<bool> Kelvaro::pair(std::string address) {
  co_return co_await platform().pair(std::move(address));
}

Task<void> Kelvaro::unpair(std::string address) {
  co_await platform().unpair(std::move(address));
}

void Kelvaro::onData(DataCallback callback) {
  callbacks()->onData = std::move(callback);
}

void Kelvaro::onConnectionStateChanged(StateCallback callback) {
  callbacks()->onConnectionStateChanged = std::move(callback);
}

}  // namespace pellora::kelvaro
