/*
 * Answers the plug-in's PIN questions through the callback it passes, from the stored PIN or from
 * a line typed at the terminal. Prompts go to standard error, apart from the command's results.
 */
#include "cli/terminal_pin_prompt.h"

#include <unistd.h>

#include <iostream>

namespace pellora::cli {

void TerminalPinPrompt::GetPin(std::function<void(std::string pin)> done) {
  if (pin_) return done(*pin_);
  if (!::isatty(STDIN_FILENO)) {
    std::cerr << "The printer asks for its PIN: give it with --pin.\n";
    return done({});
  }
  std::cerr << "Type the printer\u2019s PIN: " << std::flush;
  std::string line;
  std::getline(std::cin, line);
  std::string digits;
  // Keeps the first 15 digits and drops the rest: "12-34" gives "1234". End of input gives an
  // empty PIN.
  for (const char c : line) {
    if (c >= '0' && c <= '9' && digits.size() < 15) digits += c;
  }
  done(digits);
}

void TerminalPinPrompt::ConfirmPin(const std::string& pin,
                                   std::function<void(bool accepted)> done) {
  // Compared as text, so "0123" and "123" differ.
  if (pin_) return done(*pin_ == pin);
  if (!::isatty(STDIN_FILENO)) {
    std::cerr << "The printer shows the PIN " << pin << ": confirm it with --pin " << pin << ".\n";
    return done(false);
  }
  std::cerr << "Does the printer show the PIN " << pin << "? [y/N] " << std::flush;
  std::string line;
  std::getline(std::cin, line);
  // Any other answer, an empty line included, declines.
  done(line == "y" || line == "Y" || line == "yes");
}

}  // namespace pellora::cli
