#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/core/printer_profile.h"
#include "app/core/printer_reply.h"
#include "app/core/protocol.h"
#include "async/event_loop.h"
#include "async/signal.h"
#include "async/task.h"

namespace pellora {

// The conversation with one connected classic-Bluetooth printer: the opening handshake, label
// jobs sent in acknowledged frames (or plain packets to a printer that never acknowledges),
// and the printer report for support. It neither connects nor disconnects: the transport gives
// it a write function and a connection test and feeds it every byte that arrives.
class PhomemoLink {
 public:
  // Writes bytes to the printer; fails when the write fails or takes longer than the
  // transport allows.
  using Write = std::function<Task<void>(Bytes)>;

  static constexpr std::chrono::milliseconds kHelloWait{1200};
  static constexpr std::chrono::milliseconds kRetryWait{1500};
  static constexpr std::chrono::milliseconds kStatusWait{1500};
  static constexpr std::chrono::milliseconds kAckWait{5000};
  static constexpr int kAttempts = 4;
  static constexpr std::chrono::milliseconds kPoll{5};
  static constexpr std::size_t kFramedPacket = 256;
  static constexpr std::size_t kPlainPacket = 512;
  static constexpr std::chrono::milliseconds kPlainPause{2};
  static constexpr std::size_t kReportBytes = 4096;

  PhomemoLink(EventLoop& loop, Write write, std::function<bool()> isConnected);
  PhomemoLink(const PhomemoLink&) = delete;
  PhomemoLink& operator=(const PhomemoLink&) = delete;

  // Every chunk received on the connection, in arrival order. Wakes a waiting step at once, so
  // an acknowledgement is acted on without waiting for the next poll.
  void receive(std::span<const std::uint8_t> bytes);

  // The handshake, once, right after connecting: hello (and a plain retry if unanswered),
  // status query, cover check, raster mode. Fails with a PrintProblem when the cover is open,
  // and with any failure of write.
  Task<void> open(PrinterProfile profile);

  // Sends one complete label job in packets. `check` runs before every packet and throws to
  // stop the job; `onProgress` gets the share sent after every packet.
  Task<void> send(Bytes job, std::function<void()> check, std::function<void(double)> onProgress);

  // One packet: framed and acknowledged (up to four attempts) when the printer takes frames,
  // otherwise written as it is.
  Task<void> packet(Bytes bytes);

  // The printer report section: seven lines joined with LF.
  std::string report() const;

  const PhomemoReplies& replies() const { return replies_; }
  const std::vector<PrinterReply>& acks() const { return acks_; }
  // Raster mode for labels on this connection, decided by open.
  bool segmented() const { return segmented_; }
  const Bytes& received() const { return received_; }

  // The bytes of the fixed messages.
  static const Bytes& hello();
  static const Bytes& retry();
  static const Bytes& query();

 private:
  // Tests reach the private steps below through this class of theirs.
  friend class PhomemoLinkProbe;

  // A raw write.
  Task<void> _send(Bytes bytes);

  // Tests `condition` now, then every kPoll and whenever bytes arrive, until it holds (true) or
  // the connection is gone or `limit` has passed (false). The last test happens at the time
  // limit itself.
  Task<bool> _waitUntil(std::function<bool()> condition, Duration limit);

  EventLoop& loop_;
  Write write_;
  std::function<bool()> isConnected_;
  PhomemoReplies replies_;
  std::vector<PrinterReply> acks_;
  bool segmented_ = false;
  Bytes received_;
  Signal arrived_;
};

// "Printer said: …": the received bytes as text, acknowledgements shown as [ok] and [again],
// three or more [ok] in a row compacted to "[ok] ×n".
std::string phomemoTranscript(std::span<const std::uint8_t> received);

// Texts the user sees.
inline constexpr const char* kCoverOpen = "The printer cover is open. Close it, then print again.";
inline constexpr const char* kNotConfirmed =
    "Delivery was not confirmed. Check whether the label printed before sending another copy.";
inline constexpr const char* kRejected =
    "The printer rejected this label. Check the paper and settings before printing again.";

}  // namespace pellora
