/*
 * Gives a platform client failing defaults: an operation it does not override returns a task that
 * throws UnimplementedError with the operation's name in the text. The virtual methods only pick
 * the coroutine whose result type matches theirs.
 */
#include "kelvaro/src/kelvaro_interface.h"

namespace pellora::kelvaro {

namespace {

UnimplementedError unimplemented(const std::string& operation) {
  return UnimplementedError(operation + "() has not been implemented.");
}

// Each fails when it is awaited, as every operation does, not when the call is made.
Task<void> failVoid(std::string operation) {
  throw unimplemented(operation);
  // Never reached, but its presence makes the function a coroutine. Without it the throw would
  // leave the call itself instead of being kept in the task.
  co_return;
}

Task<std::vector<BluetoothDevice>> failDevices(std::string operation) {
  throw unimplemented(operation);
  co_return std::vector<BluetoothDevice>{};
}

Task<bool> failBool(std::string operation) {
  throw unimplemented(operation);
  co_return false;
}

}  // namespace

Task<std::vector<BluetoothDevice>> KelvaroInterface::getPairedDevices() {
  return failDevices("getPairedDevices");
}

Task<void> KelvaroInterface::connect(std::string) {
  return failVoid("connect");
}

Task<void> KelvaroInterface::send(std::string, engine::Bytes) {
  return failVoid("send");
}

Task<void> KelvaroInterface::disconnect(std::string) {
  return failVoid("disconnect");
}

Task<void> KelvaroInterface::showBluetoothAccessoryPicker() {
  return failVoid("showBluetoothAccessoryPicker");
}

Task<bool> KelvaroInterface::pair(std::string) {
  return failBool("pair");
}

Task<void> KelvaroInterface::unpair(std::string) {
  return failVoid("unpair");
}

}  // namespace pellora::kelvaro
