#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "async/event_loop.h"
#include "sim/command_stream.h"

namespace pellora::sim {

// How a virtual classic-Bluetooth printer behaves. The defaults are a well-behaved printer
// that takes frames, acknowledges each at once and answers every query.
struct ClassicBehaviour {
  // Unwraps and acknowledges frames. A printer that does not reads everything as a plain byte
  // stream and never acknowledges.
  bool acknowledges = true;
  // Each frame is refused this many times (7E 00 7E) before it is accepted.
  int rejections = 0;
  // Delay of every reply (acknowledgements and answers).
  Duration latency{};
  // Answers to the queries; an empty optional means silence.
  std::optional<std::string> serial = "Q241E2B1000";
  std::optional<std::string> version = "1.0.7";
  std::optional<std::string> bitmapMode = "3";
  std::optional<std::string> cover = "CLOSE";
  // The link drops once this many frames have arrived (writes, for a printer that does not
  // acknowledge and so reads no frames).
  std::optional<int> dropAfterFrames = std::nullopt;
  // Replies are handed over in pieces of at most this many bytes (0: whole).
  std::size_t splitReplies = 0;
  // Bytes a reader must ignore are mixed in before every reply.
  bool noise = false;
};

// A virtual classic-Bluetooth label printer: a byte-stream peer that answers like the real
// ones and prints by decoding what it receives. Replies go out through `toHost` on the loop,
// after the configured latency. Loop thread only.
class VirtualClassicPrinter {
 public:
  using ToHost = std::function<void(std::vector<std::uint8_t>)>;

  VirtualClassicPrinter(EventLoop& loop, ClassicBehaviour behaviour);
  VirtualClassicPrinter(const VirtualClassicPrinter&) = delete;
  VirtualClassicPrinter& operator=(const VirtualClassicPrinter&) = delete;
  ~VirtualClassicPrinter();

  void connect(ToHost toHost, std::function<void()> onDrop = {});

  // Bytes written by the host. Ignored once the link has dropped.
  void fromHost(std::span<const std::uint8_t> bytes);

  bool connected() const { return connected_; }
  // Drops the link now, as a printer switched off would.
  void drop();

  const std::vector<PrintedLabel>& labels() const { return labels_; }
  // Malformed frames and jobs, in order.
  const std::vector<std::string>& errors() const { return errors_; }
  // Queries answered or heard, in order ("GETSN", …).
  const std::vector<std::string>& queries() const { return queries_; }
  // Frames received (writes, for a printer that does not acknowledge).
  int framesReceived() const { return frames_; }
  // Every byte the host wrote.
  const std::vector<std::uint8_t>& written() const { return written_; }
  // For each connection in which the host wrote anything, the loop time its first bytes
  // arrived, in order.
  const std::vector<TimePoint>& firstBytes() const { return firstBytes_; }

 private:
  void onByte(std::uint8_t byte);
  void onFrame();
  void reply(std::vector<std::uint8_t> bytes);
  void answer(const std::string& key);

  EventLoop& loop_;
  ClassicBehaviour behaviour_;
  ToHost toHost_;
  std::function<void()> onDrop_;
  bool connected_ = false;
  CommandStream stream_;

  enum class Frame { outside, mark, inside, escape };
  Frame frame_ = Frame::outside;
  std::vector<std::uint8_t> body_;
  std::vector<std::uint8_t> lastFrame_;
  int refusedSoFar_ = 0;

  std::vector<PrintedLabel> labels_;
  std::vector<std::string> errors_;
  std::vector<std::string> queries_;
  std::vector<std::uint8_t> written_;
  std::vector<TimePoint> firstBytes_;
  bool heard_ = false;
  int frames_ = 0;
  std::vector<TimerId> timers_;
};

}  // namespace pellora::sim
