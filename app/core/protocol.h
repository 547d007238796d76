#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/core/printer_profile.h"
#include "app/core/printer_reply.h"

namespace pellora {

using Bytes = std::vector<std::uint8_t>;

// Wraps one payload (at most 65535 bytes) into a frame: 0x7E 0x01, the length (low byte
// first), the payload and an XOR checksum, each escaped (0x7E → 7D 02, 0x7D → 7D 01), then
// 0x7E. Throws std::invalid_argument for a longer payload.
Bytes phomemoFrame(std::span<const std::uint8_t> payload);

// Reads a framed printer's byte stream: picks out acknowledgements (7E 01 7E accepted,
// 7E 00 7E rejected, overlapping patterns counted again) and answer lines
// "SSS{key}:{value}" ended by LF, and remembers whether the printer ever acknowledged.
class PhomemoReplies {
 public:
  static constexpr std::size_t kMaxLine = 256;

  // Takes the next chunk of bytes from the printer; returns the acknowledgements found in it.
  std::vector<PrinterReply> receive(std::span<const std::uint8_t> bytes);

  // The printer has acknowledged at least one frame. Never turns back to false.
  bool framed() const { return framed_; }

  // The latest answer for each key ("GETSN", "GETVERSION", "GETBMAPMODE", "GETCAP", …).
  const std::map<std::string, std::string>& answers() const { return answers_; }
  std::optional<std::string> answer(const std::string& key) const;

  // Whether labels for this printer use the segmented raster mode.
  bool segmented(PrinterProfile profile) const;

  // The cover state answer is exactly "OPEN".
  bool coverOpen() const;

 private:
  std::uint8_t window_[3] = {0, 0, 0};
  std::size_t windowSize_ = 0;
  std::string line_;
  std::map<std::string, std::string> answers_;
  bool framed_ = false;
};

}  // namespace pellora
