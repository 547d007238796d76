#pragma once

// The conversation between the application and pellora-pdf-helper, the program that runs the
// PDF engine on our behalf in a process of its own (a hostile PDF can hang or crash the engine;
// it then takes only the helper down).
//
// The helper starts with two descriptors open:
//   kChannelFd  a SOCK_SEQPACKET socket: one Message per packet, both ways;
//   kPixelsFd   shared memory for one page's pixels, sized and sealed by the application.
// One helper serves any number of documents, one after the other. The application sends
// `open` with the PDF's bytes attached to the packet as a descriptor (SCM_RIGHTS; a sealed,
// read-only memfd), then `page` requests for 0, 1, 2, … one at a time, then `close`, after which
// the helper waits for the next `open`. The helper answers `open` and each `page` with exactly
// one message, and `close` with none. A page's pixels are 8-bit ARGB, premultiplied, 32 bits per
// pixel in host order (QImage::Format_ARGB32_Premultiplied), rows packed without padding from
// offset 0 of the shared memory. Both sides run on the same machine: host byte order.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace pellora::pdf_protocol {

inline constexpr int kChannelFd = 3;
inline constexpr int kPixelsFd = 4;

inline constexpr std::uint32_t kMagic = 0x31464450;  // "PDF1" in memory

enum class Kind : std::uint32_t {
  open = 1,      // app → helper: dpi, maxPixels; the document's descriptor attached
  page = 2,      // app → helper: index
  opened = 3,    // helper → app: count (pages in the document)
  rendered = 4,  // helper → app: index, width, height, bytes (0: too large, not drawn)
  failed = 5,    // helper → app: code
  close = 6,     // app → helper: the document is done with; no answer
};

// Why the helper could not read a document.
enum class Failure : std::uint32_t {
  unreadable = 1,
  password = 2,
  securityScheme = 3,
  renderFailed = 4,
};

struct Message {
  std::uint32_t magic = kMagic;
  Kind kind = Kind::open;
  std::int32_t index = 0;
  std::int32_t count = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t bytes = 0;
  double dpi = 0;
  std::int64_t maxPixels = 0;
  Failure code = Failure::unreadable;
  std::uint32_t reserved = 0;
};
static_assert(sizeof(Message) == 56, "a fixed size both sides agree on");

// The user-facing-free description of a failure, for the diagnostic log and PdfError.
const char* describe(Failure failure);

// The helper's answers, as the application accepts them.
struct Opened {
  int pageCount;
};
struct Rendered {
  int index;
  int width;
  int height;
  bool drawn;  // false: the page is larger than maxPixels and its pixels were not drawn
};
struct Refused {
  Failure failure;
};
struct Malformed {
  std::string why;
};

// What the application asked, against which an answer is checked.
struct Expectation {
  std::int64_t maxPixels = 0;
  std::size_t pixelCapacity = 0;  // bytes of shared memory for pixels
};

// Checks the answer to `open`: exactly one whole message, well formed, a page count ≥ 0.
std::variant<Opened, Refused, Malformed> readOpenAnswer(std::span<const std::byte> packet);

// Checks the answer to `page` for `index` of a document of `pageCount` pages: the same index,
// a size of at least one pixel each way, drawn exactly when the page is within maxPixels, and
// the byte count it wrote equal to width × height × 4 and within the shared memory.
std::variant<Rendered, Refused, Malformed> readPageAnswer(std::span<const std::byte> packet,
                                                          int index, int pageCount,
                                                          const Expectation& expected);

}  // namespace pellora::pdf_protocol
