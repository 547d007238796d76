// Any sequence of serial operations, link faults and passing time against the plug-in's serial
// manager on simulated Bluetooth: every call is answered at most once (exactly once while the
// manager is up), a device is never announced disconnected twice in a row, nothing crashes or
// leaks, even when the manager shuts down or the plug-in goes in the middle of it all.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "async/virtual_loop.h"
#include "engine/headless_host.h"
#include "kelvaro/src/channels/serial_channels.h"
#include "plugin/kelvaro_plugin.h"
#include "plugin/os/simulated/simulated_bluetooth.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::string kSpp = "00001101-0000-1000-8000-00805F9B34FB";

// Reads the operations' parameters; past the end it reads zeros.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  Bytes bytes(std::size_t most) {
    Bytes out;
    const std::size_t count = byte() % (most + 1);
    for (std::size_t i = 0; i < count && !done(); ++i) out.push_back(byte());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The application's end: checks that no device is announced disconnected twice in a row.
class Application final : public pellora::kelvaro::BluetoothSerialCallbackChannel {
 public:
  void onConnectionStateChanged(const std::string& deviceId, bool connected) override {
    auto& last = state[deviceId];
    if (!connected && last == std::optional<bool>(false)) std::abort();
    last = connected;
  }
  void onData(const std::string&, const Bytes&) override {}

  std::map<std::string, std::optional<bool>> state;
};

struct Calls {
  int made = 0;
  int answered = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  pellora::VirtualLoop loop;
  std::ostringstream log;
  auto bluetooth = std::make_shared<kelvaro::os::SimulatedBluetooth>(loop);
  const std::vector<std::string> ids = {"00:00:00:00:00:01", "00:00:00:00:00:02",
                                        "00:00:00:00:00:03"};
  bluetooth->AddDevice(1, {.connect_time = 3ms, .store_time = 1ms});
  bluetooth->AddDevice(2, {.store_time = 2ms}, {.latency = 1ms, .splitReplies = 3});
  bluetooth->AddDevice(
      3, {.connect_failure = kelvaro::os::OsError(kelvaro::os::failure::kTimedOut, "off")});

  auto calls = std::make_shared<Calls>();
  const auto completion = [calls](std::optional<kelvaro_serial::ChannelError>) {
    ++calls->answered;
    if (calls->answered > calls->made) std::abort();
  };
  {
    pellora::engine::HeadlessHost host(loop);
    Application application;
    pellora::kelvaro::BluetoothSerialCallbackChannel::setUp(host.messenger(), &application);
    auto plugin = std::make_unique<kelvaro::KelvaroPlugin>(
        host.registrarForPlugin("KelvaroPluginCApi"), bluetooth, log);
    host.window().show();
    bool whole = true;

    while (!input.done() && plugin) {
      const std::uint8_t op = input.byte();
      const std::string& id = ids[input.byte() % ids.size()];
      const kelvaro::os::BluetoothAddress address = 1 + input.byte() % 3;
      auto& manager = plugin->SerialManager();
      switch (op % 12) {
        case 0:
        case 1:
          ++calls->made;
          manager.Connect(id, kSpp, completion);
          break;
        case 2:
        case 3: {
          ++calls->made;
          manager.Send(id, input.bytes(40), completion);
          break;
        }
        case 4:
          ++calls->made;
          manager.Disconnect(id, completion);
          break;
        case 5:
          bluetooth->Printer(address).drop();
          break;
        case 6:
          bluetooth->BreakLink(
              address, kelvaro::os::OsError(kelvaro::os::failure::kConnectionReset, "reset"));
          break;
        case 7:
          loop.advance(std::chrono::milliseconds(input.byte() % 8));
          break;
        case 8:
          bluetooth->FailStores(
              address, input.byte() % 3,
              kelvaro::os::OsError(kelvaro::os::failure::kConnectionAborted, "stalled"));
          break;
        case 9:
          bluetooth->SendFromDevice(address, input.bytes(200));
          break;
        case 10: {
          // Identifiers of any shape.
          const Bytes text = input.bytes(40);
          ++calls->made;
          manager.Connect(std::string(text.begin(), text.end()), kSpp, completion);
          break;
        }
        case 11:
          if (input.byte() % 2 == 0) {
            manager.Shutdown();
          } else {
            plugin.reset();
          }
          whole = false;
          break;
      }
    }
    loop.advance(1h);
    // While the manager was up throughout, every call has its answer by now.
    if (whole && calls->answered != calls->made) std::abort();
  }
  loop.advance(1h);
  return 0;
}
