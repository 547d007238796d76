/*
 * Turns the command line into a list of valid UTF-8 strings by decoding each argument after the
 * program path on its own, so a malformed one becomes empty without affecting its neighbours.
 */
#include "runner/start_arguments.h"

#include <cstdint>

namespace pellora::runner {

std::string startArgument(std::string_view raw) {
  std::size_t units = 0;
  std::size_t i = 0;
  std::size_t keep = 0;
  while (i < raw.size()) {
    const auto lead = static_cast<std::uint8_t>(raw[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      length = 1;
      code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return {};
    }
    if (i + length > raw.size()) return {};
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(raw[i + k]);
      if ((next & 0xC0) != 0x80) return {};
      code = (code << 6) | (next & 0x3Fu);
    }
    // Overlong forms, UTF-16 surrogates (an unpaired surrogate is not text) and code points past
    // U+10FFFF are refused.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The byte count indexes the smallest code that needs that many bytes: C0 80 decodes to 0,
    // below 0x80 for two bytes, and is refused.
    if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
      return {};
    const std::size_t characterUnits = code >= 0x10000 ? 2 : 1;
    // Only a whole character that fits moves `keep`: with 32766 units used, a character above
    // U+FFFF needs two more, so the cut falls before it.
    if (units + characterUnits <= kMaxArgumentUnits) {
      units += characterUnits;
      keep = i + length;
    } else {
      // Past the limit: the rest is not looked at.
      break;
    }
    i += length;
  }
  return std::string(raw.substr(0, keep));
}

std::vector<std::string> startArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  // A null or refused argument still adds an entry, so positions match the command line.
  for (int i = 1; i < argc; ++i) arguments.push_back(startArgument(argv[i] ? argv[i] : ""));
  return arguments;
}

}  // namespace pellora::runner
