// Whatever a PDF helper sends, the application's checks neither crash nor accept a malformed
// answer: a page comes only in the order asked, with a size of at least one pixel, drawn
// exactly when within the pixel limit, its byte count width × height × 4 and inside the
// shared memory; a page count is never negative; a failure names a known cause.
//
// Input: the first byte picks the pixel limit and the shared memory's size; then packets, each
// a length byte and that many bytes (the answer to open, then the answers to page 0, 1, …).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>

#include "app/services/pdf/pdf_protocol.h"

namespace {

namespace protocol = pellora::pdf_protocol;

std::span<const std::byte> nextPacket(std::span<const std::byte>& input) {
  if (input.empty()) return {};
  const auto length = std::min<std::size_t>(static_cast<std::size_t>(input[0]), input.size() - 1);
  const auto packet = input.subspan(1, length);
  input = input.subspan(1 + length);
  return packet;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  const auto choice = static_cast<unsigned>(input[0]);
  input = input.subspan(1);
  // Limits from tiny to the program's own; the memory sometimes smaller than the limit needs.
  const std::int64_t maxPixels = (choice & 0x80) ? 16'000'000 : 1 + (choice & 0x3F) * 97;
  const auto full = static_cast<std::size_t>(maxPixels) * 4;
  const std::size_t capacity =
      full - ((choice & 0x40) ? std::min<std::size_t>(full, 4 * (choice & 0x0F)) : 0);
  const protocol::Expectation expected{maxPixels, capacity};

  const auto opened = protocol::readOpenAnswer(nextPacket(input));
  if (const auto* refused = std::get_if<protocol::Refused>(&opened)) {
    check(protocol::describe(refused->failure) != std::string("unknown error"));
    return 0;
  }
  if (std::holds_alternative<protocol::Malformed>(opened)) return 0;
  const int count = std::get<protocol::Opened>(opened).pageCount;
  check(count >= 0);
  // The application asks for at most 61 pages (one beyond its limit, to refuse the document).
  for (int index = 0; index < count && index <= 60 && !input.empty(); ++index) {
    const auto answer = protocol::readPageAnswer(nextPacket(input), index, count, expected);
    if (const auto* refused = std::get_if<protocol::Refused>(&answer)) {
      check(protocol::describe(refused->failure) != std::string("unknown error"));
      return 0;
    }
    if (std::holds_alternative<protocol::Malformed>(answer)) return 0;
    const auto& page = std::get<protocol::Rendered>(answer);
    check(page.index == index && page.width >= 1 && page.height >= 1);
    const std::int64_t pixels = std::int64_t{page.width} * page.height;
    check(page.drawn == (pixels <= maxPixels));
    if (page.drawn) check(static_cast<std::uint64_t>(pixels) * 4 <= capacity);
  }
  // A page that was not asked for is never accepted.
  check(!std::holds_alternative<protocol::Rendered>(
      protocol::readPageAnswer(nextPacket(input), count, count, expected)));
  return 0;
}
