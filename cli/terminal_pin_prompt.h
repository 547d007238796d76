#pragma once

#include <functional>
#include <optional>
#include <string>

#include "plugin/pin_prompt.h"

namespace pellora::cli {

// The PIN questions of a pairing, answered on the terminal: by --pin when given, else by asking
// when standard input is a terminal, else not at all (no PIN, not confirmed).
class TerminalPinPrompt final : public ::kelvaro::PinPrompt {
 public:
  explicit TerminalPinPrompt(std::optional<std::string> pin) : pin_(std::move(pin)) {}

  void GetPin(std::function<void(std::string pin)> done) override;
  void ConfirmPin(const std::string& pin, std::function<void(bool accepted)> done) override;

 private:
  std::optional<std::string> pin_;
};

}  // namespace pellora::cli
