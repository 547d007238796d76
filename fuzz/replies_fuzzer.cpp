// Any bytes from a printer, in any pieces: the reply reader and the report transcript must
// never crash, keep their bounds, and agree with themselves when the same bytes come whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/core/phomemo_link.h"
#include "app/core/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellora;
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data, size);
  // The first byte chooses how the rest is cut into pieces.
  const std::size_t piece = 1 + data[0] % 16;
  const auto stream = bytes.subspan(1);

  PhomemoReplies whole;
  const auto all = whole.receive(stream);
  PhomemoReplies pieces;
  std::size_t found = 0;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    found += pieces.receive(stream.subspan(at, std::min(piece, stream.size() - at))).size();
  }
  if (found != all.size() || whole.answers() != pieces.answers() ||
      whole.framed() != pieces.framed()) {
    std::abort();
  }
  for (const auto& [key, value] : whole.answers()) {
    if (key.size() + value.size() > PhomemoReplies::kMaxLine) std::abort();
  }
  (void)whole.segmented(PrinterProfile::phomemo241);
  const std::string said = phomemoTranscript(stream);
  if (said.size() > 4 * stream.size() + 16) std::abort();
  return 0;
}
