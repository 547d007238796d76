// What one printer frame costs on its way through the channel: encoding and decoding the send
// request, and a whole call from the application's client to the plug-in's handler and back.
// A label is a few hundred such frames.
#include <benchmark/benchmark.h>

#include "async/virtual_loop.h"
#include "engine/binary_messenger.h"
#include "kelvaro/src/channels/channel_messages.h"
#include "kelvaro/src/channels/serial_channels.h"
#include "plugin/channels/serial_channels.h"

namespace pellora {
namespace {

// The argument list both codec benchmarks use: an address string, then `bytes` payload bytes that
// are all 0x5A.
engine::Value sendRequest(std::size_t bytes) {
  return engine::List{engine::Value("AA:BB:CC:DD:EE:FF"),
                      engine::Value(engine::Bytes(bytes, 0x5A))};
}

void BM_EncodeSendRequest(benchmark::State& state) {
  // Built before the loop, so that only the encoding is timed.
  const engine::Value request = sendRequest(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelvaro::ChannelCodec::instance().encode(request));
  }
  // Counts the payload alone, without the address or the codec's own bytes: 1,000 iterations at
  // 512 count as 512,000 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Two sizes 128 times apart separate the fixed cost of a call from the cost per byte.
BENCHMARK(BM_EncodeSendRequest)->Arg(512)->Arg(65536);

void BM_DecodeSendRequest(benchmark::State& state) {
  const auto& codec = ::kelvaro_serial::BluetoothSerialPlatformChannel::GetCodec();
  const engine::Bytes message = codec.encode(sendRequest(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(codec.decode(message));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeSendRequest)->Arg(512)->Arg(65536);

// Answers each call before returning, with no error, so the round trip measures the channel and
// not a device.
class Sink final : public ::kelvaro_serial::BluetoothSerialPlatformChannel {
 public:
  void Connect(const std::string&, const std::string&,
               std::function<void(std::optional<::kelvaro_serial::ChannelError>)> done) override {
    done(std::nullopt);
  }
  void Disconnect(
      const std::string&,
      std::function<void(std::optional<::kelvaro_serial::ChannelError>)> done) override {
    done(std::nullopt);
  }
  void Send(const std::string&, const std::vector<std::uint8_t>& data,
            std::function<void(std::optional<::kelvaro_serial::ChannelError>)> done) override {
    // Keeps only a running total, so the handler adds no copy of the payload to the measured time.
    received += data.size();
    done(std::nullopt);
  }
  std::size_t received = 0;
};

void BM_SendCallRoundTrip(benchmark::State& state) {
  // Declared first and so destroyed last, after the messenger and client built on it.
  VirtualLoop loop;
  engine::BinaryMessenger messenger(loop);
  Sink sink;
  ::kelvaro_serial::BluetoothSerialPlatformChannel::SetUp(messenger, &sink);
  kelvaro::BluetoothSerialPlatformChannel client(messenger);
  const engine::Bytes frame(static_cast<std::size_t>(state.range(0)), 0x5A);
  // run returns once the reply has reached the client's task, so each iteration is one complete
  // call and calls never overlap; a failed call is rethrown here.
  for (auto _ : state) loop.run(client.send("AA:BB:CC:DD:EE:FF", frame));
  benchmark::DoNotOptimize(sink.received);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SendCallRoundTrip)->Arg(512)->Arg(65536);

}  // namespace
}  // namespace pellora
