#pragma once

#include <cstdint>
#include <string_view>

namespace pellora {

// Whether `text` states `number` in decimal as a whole word (not as part of a longer number).
// User texts keep their exact wording as literals; a static_assert with this check ties each
// number they state to the constant that really decides it, so the two cannot drift apart.
constexpr bool statesNumber(std::string_view text, std::int64_t number) {
  char digits[24] = {};
  std::size_t length = 0;
  std::uint64_t rest = number < 0 ? static_cast<std::uint64_t>(-(number + 1)) + 1
                                  : static_cast<std::uint64_t>(number);
  do {
    digits[length++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (number < 0) digits[length++] = '-';
  char written[24] = {};
  for (std::size_t i = 0; i < length; ++i) written[i] = digits[length - 1 - i];
  const std::string_view wanted(written, length);
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = text.find(wanted); at != std::string_view::npos;
       at = text.find(wanted, at + 1)) {
    const bool startsWord = at == 0 || !isDigit(text[at - 1]);
    const std::size_t end = at + length;
    const bool endsWord = end == text.size() || !isDigit(text[end]);
    if (startsWord && endsWord) return true;
  }
  return false;
}

}  // namespace pellora
