/*
 * Plays the printer's end of a byte link: host bytes are logged, then fed straight to the command
 * stream or, when it acknowledges, unframed and checked first. The stream calls back with labels,
 * errors and queries, and answers leave by the same delayed path as acknowledgements. Pending
 * replies are timers on the loop that point back at this object, so a drop or destruction cancels
 * them. connect() comes first, since host bytes are ignored until then.
 */
#include "sim/virtual_classic_printer.h"

#include <algorithm>

namespace pellora::sim {

namespace {

constexpr std::uint8_t kMark = 0x7E;
// Inside a frame 7D 02 stands for 7E and 7D 01 for 7D, so a bare 7E there can only be the closing
// mark.
constexpr std::uint8_t kEscape = 0x7D;

// Bytes a reader drops: no mark, no line end, nothing printable.
const std::vector<std::uint8_t> kNoise{0x00, 0xFF, 0x0D, 0x80, 0x7F, 0x1B};

}  // namespace

VirtualClassicPrinter::VirtualClassicPrinter(EventLoop& loop, ClassicBehaviour behaviour)
    : loop_(loop),
      behaviour_(std::move(behaviour)),
      stream_({.query = [this](const std::string& key) { answer(key); },
               .printed = [this](PrintedLabel label) { labels_.push_back(std::move(label)); },
               .error = [this](const std::string& error) { errors_.push_back(error); }}) {}

VirtualClassicPrinter::~VirtualClassicPrinter() {
  for (const TimerId timer : timers_) loop_.cancel(timer);
}

void VirtualClassicPrinter::connect(ToHost toHost, std::function<void()> onDrop) {
  toHost_ = std::move(toHost);
  onDrop_ = std::move(onDrop);
  connected_ = true;
  heard_ = false;
}

void VirtualClassicPrinter::drop() {
  // A second drop does nothing, so onDrop_ runs once per connection.
  if (!connected_) return;
  connected_ = false;
  for (const TimerId timer : timers_) loop_.cancel(timer);
  timers_.clear();
  if (onDrop_) onDrop_();
}

void VirtualClassicPrinter::fromHost(std::span<const std::uint8_t> bytes) {
  if (!connected_) return;
  if (!heard_ && !bytes.empty()) {
    heard_ = true;
    firstBytes_.push_back(loop_.now());
  }
  written_.insert(written_.end(), bytes.begin(), bytes.end());
  if (!behaviour_.acknowledges) {
    // Plain packets have no frames: each write counts as one.
    stream_.feed(bytes);
    ++frames_;
    if (behaviour_.dropAfterFrames && frames_ >= *behaviour_.dropAfterFrames) drop();
    return;
  }
  for (const std::uint8_t byte : bytes) {
    // A frame in this write may have dropped the link; the bytes after it are logged but not read.
    if (!connected_) return;
    onByte(byte);
  }
}

// The state lives in members, so a frame may be spread over several writes.
void VirtualClassicPrinter::onByte(std::uint8_t byte) {
  switch (frame_) {
    case Frame::outside:
      if (byte == kMark) {
        frame_ = Frame::mark;
      } else {
        stream_.feed(std::span(&byte, 1));
      }
      return;
    case Frame::mark:
      if (byte == 0x01) {
        frame_ = Frame::inside;
        body_.clear();
      } else {
        // Not a frame after all: both bytes belong to the plain stream.
        const std::uint8_t both[] = {kMark, byte};
        stream_.feed(both);
        frame_ = Frame::outside;
      }
      return;
    case Frame::inside:
      if (byte == kMark) {
        frame_ = Frame::outside;
        onFrame();
      } else if (byte == kEscape) {
        frame_ = Frame::escape;
      } else {
        body_.push_back(byte);
      }
      return;
    case Frame::escape:
      if (byte == 0x02) {
        body_.push_back(kMark);
      } else if (byte == 0x01) {
        body_.push_back(kEscape);
      } else {
        errors_.push_back("bad escape 7D " + std::to_string(byte));
        // The byte is kept as it came, and the length and checksum then judge the frame.
        body_.push_back(byte);
      }
      frame_ = Frame::inside;
      return;
  }
}

void VirtualClassicPrinter::onFrame() {
  ++frames_;
  const auto refuse = [this] { reply({kMark, 0x00, kMark}); };
  // The unescaped body is a two-byte length, the payload and a checksum, so an empty payload still
  // makes three bytes.
  bool valid = body_.size() >= 3;
  std::size_t length = 0;
  if (valid) {
    // Low byte first: 2C 01 is 300.
    length = body_[0] | (static_cast<std::size_t>(body_[1]) << 8);
    // The XOR starts from the mark and leaves out the last byte: 01 00 41 gives 3E, so the body 01
    // 00 41 3E is valid with length 1.
    std::uint8_t checksum = kMark;
    for (std::size_t i = 0; i + 1 < body_.size(); ++i) checksum ^= body_[i];
    valid = body_.size() == length + 3 && checksum == body_.back();
  }
  if (!valid) {
    errors_.push_back("bad frame of " + std::to_string(body_.size()) + " bytes");
    refuse();
  } else {
    // A frame sent again after a refusal counts towards the same frame's refusals.
    if (body_ != lastFrame_) refusedSoFar_ = 0;
    lastFrame_ = body_;
    // With two rejections, the same frame sent three times is refused twice, then accepted.
    if (refusedSoFar_ < behaviour_.rejections) {
      ++refusedSoFar_;
      refuse();
    } else {
      refusedSoFar_ = 0;
      lastFrame_.clear();
      // Scheduled before the payload is read, so the acknowledgement goes ahead of any answer the
      // payload asks for.
      reply({kMark, 0x01, kMark});
      stream_.feed(std::span(body_).subspan(2, length));
    }
  }
  // Refused and malformed frames count too. The drop also cancels the reply just scheduled, so the
  // host never hears about the last frame.
  if (behaviour_.dropAfterFrames && frames_ >= *behaviour_.dropAfterFrames) drop();
}

void VirtualClassicPrinter::answer(const std::string& key) {
  queries_.push_back(key);
  const std::optional<std::string>* value = nullptr;
  if (key == "GETSN") value = &behaviour_.serial;
  if (key == "GETVERSION") value = &behaviour_.version;
  if (key == "GETBMAPMODE") value = &behaviour_.bitmapMode;
  if (key == "GETCAP") value = &behaviour_.cover;
  // An unknown key and an empty optional both end in silence, though the query is already
  // recorded.
  if (value == nullptr || !value->has_value()) return;
  const std::string line = "SSS" + key + ":" + **value + "\r\n";
  reply(std::vector<std::uint8_t>(line.begin(), line.end()));
}

void VirtualClassicPrinter::reply(std::vector<std::uint8_t> bytes) {
  // Noise goes in once, before the split, so a piece can be nothing but noise: a 3-byte
  // acknowledgement with 6 noise bytes, in pieces of 4, leaves as 4, 4 and 1.
  if (behaviour_.noise) bytes.insert(bytes.begin(), kNoise.begin(), kNoise.end());
  const std::size_t piece = behaviour_.splitReplies == 0 ? bytes.size() : behaviour_.splitReplies;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::vector<std::uint8_t> part(
        bytes.begin() + static_cast<std::ptrdiff_t>(at),
        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + piece, bytes.size())));
    // The id is known only once schedule() returns, so the callback reads it through shared
    // storage to take itself off timers_.
    auto id = std::make_shared<TimerId>(0);
    *id = loop_.schedule(loop_.now() + behaviour_.latency, [this, id, part = std::move(part)] {
      std::erase(timers_, *id);
      if (connected_ && toHost_) toHost_(part);
    });
    timers_.push_back(*id);
  }
}

}  // namespace pellora::sim
