/*
 * Judges the packets that come back from the helper process before the application acts on them.
 * Both readers first unpack the bytes into a Message, then pass a known failure code on as
 * Refused, and only then test the fields of the answer they expect. They return at the first test
 * that does not hold, so later tests may rely on earlier ones. Nothing is kept between calls: the
 * caller supplies the index, page count and limits to compare with.
 */
#include "app/services/pdf/pdf_protocol.h"

#include <cstring>

namespace pellora::pdf_protocol {

const char* describe(Failure failure) {
  switch (failure) {
    case Failure::unreadable:
      return "not a readable PDF";
    case Failure::password:
      return "the PDF is protected by a password";
    case Failure::securityScheme:
      return "unsupported PDF security scheme";
    case Failure::renderFailed:
      return "a page could not be drawn";
  }
  return "unknown error";
}

namespace {

// The message in the packet, if the packet is exactly one message with our magic number.
std::optional<Message> unpack(std::span<const std::byte> packet) {
  if (packet.size() != sizeof(Message)) return std::nullopt;
  Message message;
  // Copied rather than cast, because the packet's bytes need not be aligned for a Message.
  std::memcpy(&message, packet.data(), sizeof message);
  if (message.magic != kMagic) return std::nullopt;
  return message;
}

// After the copy the enum can hold any 32-bit value, so the code is matched against the named
// ones; a 9 gives false.
bool knownFailure(Failure failure) {
  switch (failure) {
    case Failure::unreadable:
    case Failure::password:
    case Failure::securityScheme:
    case Failure::renderFailed:
      return true;
  }
  return false;
}

}  // namespace

std::variant<Opened, Refused, Malformed> readOpenAnswer(std::span<const std::byte> packet) {
  const auto message = unpack(packet);
  if (!message) return Malformed{"an answer of " + std::to_string(packet.size()) + " bytes"};
  if (message->kind == Kind::failed) {
    if (!knownFailure(message->code)) return Malformed{"an unknown failure code"};
    return Refused{message->code};
  }
  if (message->kind != Kind::opened) return Malformed{"an answer of the wrong kind to open"};
  if (message->count < 0) return Malformed{"a negative page count"};
  return Opened{message->count};
}

std::variant<Rendered, Refused, Malformed> readPageAnswer(std::span<const std::byte> packet,
                                                          int index, int pageCount,
                                                          const Expectation& expected) {
  const auto message = unpack(packet);
  if (!message) return Malformed{"an answer of " + std::to_string(packet.size()) + " bytes"};
  if (message->kind == Kind::failed) {
    if (!knownFailure(message->code)) return Malformed{"an unknown failure code"};
    return Refused{message->code};
  }
  if (message->kind != Kind::rendered) return Malformed{"an answer of the wrong kind to page"};
  if (index < 0 || index >= pageCount) return Malformed{"a page that was not asked for"};
  if (message->index != index) {
    return Malformed{"page " + std::to_string(message->index) + " where page " +
                     std::to_string(index) + " was asked for"};
  }
  if (message->width < 1 || message->height < 1) return Malformed{"a page without pixels"};
  // Widened before multiplying: 65536 × 65536 would overflow an int, while two positive 32-bit
  // factors fit in 64 bits.
  const std::int64_t pixels = std::int64_t{message->width} * message->height;
  const bool drawn = message->bytes != 0;
  // Both mismatches are refused: with a limit of 1000000, a page of 1000 × 1000 must come with
  // bytes and one of 1001 × 1000 with 0.
  if (drawn != (pixels <= expected.maxPixels)) {
    return Malformed{drawn ? "a page drawn beyond the pixel limit"
                           : "a page within the pixel limit left undrawn"};
  }
  if (drawn) {
    // Dividing the capacity avoids an overflow and bounds the multiplication by 4 below; 4000
    // bytes of capacity admit 1000 pixels.
    if (static_cast<std::uint64_t>(pixels) > expected.pixelCapacity / 4) {
      return Malformed{"a page larger than the shared memory"};
    }
    const auto size = static_cast<std::uint64_t>(pixels) * 4;
    if (message->bytes != size) {
      return Malformed{"a page of " + std::to_string(message->width) + " × " +
                       std::to_string(message->height) + " pixels in " +
                       std::to_string(message->bytes) + " bytes"};
    }
  }
  return Rendered{message->index, message->width, message->height, drawn};
}

}  // namespace pellora::pdf_protocol
