/*
 * Builds the frames sent to a framed printer and makes sense of the bytes it sends back. Outgoing
 * payloads are escaped so that the mark byte appears at a frame's two ends and nowhere between.
 * Incoming bytes run through two readers at once, a three-byte window for acknowledgements and a
 * line buffer for answers, and both keep their state between calls to receive. The stored answers
 * then decide the raster mode and the cover state.
 */
#include "app/core/protocol.h"

#include <array>
#include <stdexcept>
#include <string_view>

namespace pellora {

namespace {

constexpr std::uint8_t kMark = 0x7E;
constexpr std::uint8_t kEscape = 0x7D;

void putEscaped(Bytes& out, std::uint8_t byte) {
  if (byte == kMark) {
    out.push_back(kEscape);
    out.push_back(0x02);
  } else if (byte == kEscape) {
    out.push_back(kEscape);
    out.push_back(0x01);
  } else {
    out.push_back(byte);
  }
}

std::string_view trimSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

Bytes phomemoFrame(std::span<const std::uint8_t> payload) {
  if (payload.size() > 0xFFFF) throw std::invalid_argument("frame payload too long");
  const auto low = static_cast<std::uint8_t>(payload.size() & 0xFF);
  const auto high = static_cast<std::uint8_t>(payload.size() >> 8);
  Bytes frame;
  frame.reserve(2 * payload.size() + 8);
  frame.push_back(kMark);
  frame.push_back(0x01);
  // The checksum covers the mark, the length and the payload before escaping, but not the 0x01.
  // For the payload 41 it is 7E ^ 01 ^ 00 ^ 41 = 3E, giving the frame 7E 01 01 00 41 3E 7E.
  std::uint8_t checksum = kMark ^ low ^ high;
  putEscaped(frame, low);
  putEscaped(frame, high);
  for (const std::uint8_t byte : payload) {
    checksum ^= byte;
    putEscaped(frame, byte);
  }
  putEscaped(frame, checksum);
  frame.push_back(kMark);
  return frame;
}

std::vector<PrinterReply> PhomemoReplies::receive(std::span<const std::uint8_t> bytes) {
  std::vector<PrinterReply> found;
  for (const std::uint8_t byte : bytes) {
    // Sliding by one byte lets a closing mark also open the next reply, so 7E 01 7E 00 7E yields
    // accepted, then rejected.
    if (windowSize_ == 3) {
      window_[0] = window_[1];
      window_[1] = window_[2];
      window_[2] = byte;
    } else {
      window_[windowSize_++] = byte;
    }
    if (windowSize_ == 3 && window_[0] == kMark && window_[2] == kMark) {
      if (window_[1] == 0x01) found.push_back(PrinterReply::accepted);
      if (window_[1] == 0x00) found.push_back(PrinterReply::rejected);
    }

    if (byte == 0x0A) {
      const std::string_view text = line_;
      if (text.starts_with("SSS")) {
        const auto colon = text.find(':');
        // The key starts at offset 3, so a colon right there would mean an empty key, and the line
        // is ignored.
        if (colon != std::string_view::npos && colon > 3) {
          answers_[std::string(text.substr(3, colon - 3))] =
              std::string(trimSpaces(text.substr(colon + 1)));
        }
      }
      line_.clear();
    } else if (byte >= 32 && byte <= 125 && line_.size() < kMaxLine) {
      // The mark and control bytes are outside the accepted range, so acknowledgements arriving
      // inside a line do not disturb it. Characters beyond kMaxLine are dropped, and the shortened
      // line is still read at its LF.
      line_.push_back(static_cast<char>(byte));
    }
  }
  if (!found.empty()) framed_ = true;
  return found;
}

std::optional<std::string> PhomemoReplies::answer(const std::string& key) const {
  const auto found = answers_.find(key);
  if (found == answers_.end()) return std::nullopt;
  return found->second;
}

bool PhomemoReplies::segmented(PrinterProfile profile) const {
  if (profile.alwaysSegmented()) return true;
  if (answer("GETBMAPMODE") == "4") return true;
  // Without a serial answer this is empty and matches no prefix.
  const std::string serial = answer("GETSN").value_or("");
  for (const auto prefix : profile.segmentedSerialPrefixes()) {
    if (serial.starts_with(prefix)) return true;
  }
  return false;
}

bool PhomemoReplies::coverOpen() const {
  return answer("GETCAP") == "OPEN";
}

}  // namespace pellora
