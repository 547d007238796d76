// Any bytes as a print job: the virtual printer's command reader and LZO1X decoder must end in
// a label or an error, never a crash, a hang or an oversized allocation.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sim/command_stream.h"
#include "sim/lzo1x_decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellora::sim;
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    (void)lzo1xDecompress(bytes, 1 << 16);
  } catch (const LzoError&) {
  }
  CommandStream reader({.query = [](const std::string&) {},
                        .printed = [](PrintedLabel) {},
                        .error = [](const std::string&) {}});
  reader.feed(bytes);
  return 0;
}
