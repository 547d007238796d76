#pragma once

#include <functional>
#include <string>

namespace kelvaro {

// Asks the user for what a custom pairing needs: the PIN a device expects, or whether the PIN a
// device shows is right. The plug-in's own windows (PinPairDialog) answer by default; a host
// without windows (a terminal tool) gives its own.
//
// UI thread only. Each call ends in exactly one call of its completion, on the UI thread, possibly
// much later (when the user answers) and possibly at once (when nothing can be asked). The
// completions never see a PIN logged.
class PinPrompt {
 public:
  PinPrompt() = default;
  virtual ~PinPrompt() = default;
  PinPrompt(const PinPrompt&) = delete;
  PinPrompt& operator=(const PinPrompt&) = delete;

  // The digits the user typed; empty when the user typed none or closed the question.
  virtual void GetPin(std::function<void(std::string pin)> done) = 0;
  // Whether the user confirmed `pin`; false when the question was closed.
  virtual void ConfirmPin(const std::string& pin, std::function<void(bool accepted)> done) = 0;
};

}  // namespace kelvaro
