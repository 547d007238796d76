/*
 * Runs a command and reply dialogue with a printer over a byte stream that it does not own.
 * Incoming bytes pass through receive into the reply parser and the acknowledgement list, then
 * wake the step suspended in _waitUntil. What the parser has seen decides how packet and send
 * behave, so open has to run first to draw out those answers. The acknowledgement list is shared
 * by all packets, so they must go out one after another.
 */
#include "app/core/phomemo_link.h"

#include <algorithm>
#include <chrono>
#include <regex>
#include <string_view>

#include "app/core/print_problem.h"
#include "async/sleep.h"

namespace pellora {

namespace {

Bytes ascii(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Replaces every occurrence of `from`, left to right, without overlaps.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // `from` must not be empty, since an empty string is found at every position. Skipping past the
  // inserted text keeps it from being searched again.
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

const Bytes& PhomemoLink::hello() {
  static const Bytes bytes = phomemoFrame(ascii("SSSGETSN\r\n"));
  return bytes;
}

const Bytes& PhomemoLink::retry() {
  static const Bytes bytes = ascii("\r\nSSSGETSN\r\n");
  return bytes;
}

const Bytes& PhomemoLink::query() {
  static const Bytes bytes = ascii("SSSGETBMAPMODE\r\nSSSGETVERSION\r\nSSSGETCAP\r\nBTVER\r\n");
  return bytes;
}

PhomemoLink::PhomemoLink(EventLoop& loop, Write write, std::function<bool()> isConnected)
    : loop_(loop), write_(std::move(write)), isConnected_(std::move(isConnected)), arrived_(loop) {}

void PhomemoLink::receive(std::span<const std::uint8_t> bytes) {
  // received_ never exceeds kReportBytes, so this cannot wrap. With 4090 bytes held and 10
  // arriving, 6 are kept for the report, while the parser below still gets all 10.
  const std::size_t room = kReportBytes - received_.size();
  received_.insert(received_.end(), bytes.begin(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
  const auto found = replies_.receive(bytes);
  acks_.insert(acks_.end(), found.begin(), found.end());
  // Notified last, so that a woken condition already sees the new replies and acknowledgements.
  arrived_.notify();
}

Task<void> PhomemoLink::_send(Bytes bytes) {
  co_await write_(std::move(bytes));
}

Task<bool> PhomemoLink::_waitUntil(std::function<bool()> condition, Duration limit) {
  const TimePoint deadline = loop_.now() + limit;
  TimePoint nextPoll = loop_.now();
  for (;;) {
    if (condition()) co_return true;
    // Tested after the condition, so an answer that is already in still counts when the link has
    // dropped or time is up.
    if (!isConnected_() || loop_.now() >= deadline) co_return false;
    // Poll every kPoll from the start; bytes arriving in between wake the wait early.
    while (nextPoll <= loop_.now()) nextPoll += kPoll;
    co_await arrived_.waitUntil(std::min(nextPoll, deadline));
  }
}

Task<void> PhomemoLink::open(PrinterProfile profile) {
  co_await _send(hello());
  const auto answered = [this] { return replies_.framed() || replies_.answer("GETSN"); };
  if (!co_await _waitUntil(answered, kHelloWait)) {
    co_await _send(retry());
    // The result is ignored: a printer that stays silent is handled as a plain link, not as a
    // failure.
    co_await _waitUntil(answered, kRetryWait);
  }
  co_await packet(query());
  co_await _waitUntil(
      [this] { return replies_.answer("GETBMAPMODE") && replies_.answer("GETCAP"); }, kStatusWait);
  if (replies_.coverOpen()) throw PrintProblem(kCoverOpen);
  segmented_ = replies_.segmented(profile);
}

Task<void> PhomemoLink::packet(Bytes bytes) {
  if (!replies_.framed()) {
    co_await _send(std::move(bytes));
    co_return;
  }
  const Bytes frame = phomemoFrame(bytes);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Cleared before the write, so an older reply cannot pass for this frame's, and one arriving
    // during the write is not lost.
    acks_.clear();
    co_await write_(frame);
    // Silence ends the job at once, because the printer may have taken the frame and a repeat
    // could duplicate its data. Only an explicit refusal leads to another attempt.
    if (!co_await _waitUntil([this] { return !acks_.empty(); }, kAckWait)) {
      throw PrintProblem(kNotConfirmed);
    }
    if (acks_.front() == PrinterReply::accepted) co_return;
  }
  throw PrintProblem(kRejected);
}

Task<void> PhomemoLink::send(Bytes job, std::function<void()> check,
                             std::function<void(double)> onProgress) {
  const std::size_t n = job.size();
  // A 600-byte job goes out as 256, 256 and 88 bytes when framed, or as 512 and 88 when plain. An
  // empty job calls neither callback.
  const std::size_t size = replies_.framed() ? kFramedPacket : kPlainPacket;
  for (std::size_t offset = 0; offset < n; offset += size) {
    check();
    const std::size_t end = std::min(offset + size, n);
    Bytes chunk(job.begin() + static_cast<std::ptrdiff_t>(offset),
                job.begin() + static_cast<std::ptrdiff_t>(end));
    if (replies_.framed()) {
      co_await packet(std::move(chunk));
    } else {
      co_await write_(std::move(chunk));
      co_await sleep(loop_, kPlainPause);
    }
    onProgress(static_cast<double>(end) / static_cast<double>(n));
  }
}

std::string PhomemoLink::report() const {
  const auto orNoAnswer = [this](const char* key) {
    return replies_.answer(key).value_or("no answer");
  };
  const std::string said = phomemoTranscript(received_);
  std::string text;
  text += "Link: ";
  text += replies_.framed() ? "frames with acknowledgements" : "raw data, no acknowledgements";
  text += "\nBITMAP mode: ";
  text += segmented_ ? "4" : "3";
  text += "\nSerial number: " + orNoAnswer("GETSN");
  text += "\nFirmware: " + orNoAnswer("GETVERSION");
  text += "\nRaster mode answer: " + orNoAnswer("GETBMAPMODE");
  text += "\nCover: " + orNoAnswer("GETCAP");
  text += "\nPrinter said: " + (said.empty() ? std::string("nothing") : said);
  return text;
}

std::string phomemoTranscript(std::span<const std::uint8_t> received) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(received.size() * 2);
  for (const std::uint8_t byte : received) {
    if (byte == 0x0A) {
      text += " / ";
    } else if (byte == 0x0D) {
      continue;
    } else if (byte >= 32 && byte <= 125) {
      text.push_back(static_cast<char>(byte));
    } else {
      text += '<';
      text += kHex[byte >> 4];
      text += kHex[byte & 0x0F];
      text += '>';
    }
  }
  // The tilde, 126, lies just above the printable limit used in the loop, so the bytes 7E 01 7E
  // have become the text matched here.
  replaceAll(text, "<7e><01><7e>", "[ok]");
  replaceAll(text, "<7e><00><7e>", "[again]");

  // Runs of three or more [ok] become "[ok] ×n".
  static constexpr std::string_view kOk = "[ok]";
  std::string compact;
  compact.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t run = 0;
    while (std::string_view(text).substr(at + run * kOk.size(), kOk.size()) == kOk) ++run;
    // Five in a row become "[ok] ×5", while two stay "[ok][ok]". A line feed between them, shown
    // as " / ", ends the run.
    if (run >= 3) {
      compact += "[ok] \u00D7" + std::to_string(run);
      at += run * kOk.size();
    } else if (run > 0) {
      compact.append(text, at, run * kOk.size());
      at += run * kOk.size();
    } else {
      compact.push_back(text[at]);
      ++at;
    }
  }
  return compact;
}

}  // namespace pellora
