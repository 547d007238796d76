#pragma once

#include <functional>
#include <iostream>
#include <string>

#include "plugin/pin_prompt.h"

class QWidget;

namespace kelvaro {

// The plug-in's PIN windows, on Qt Widgets: "PIN", 450 × 260 at (150, 150), on top of other
// windows, with an edit that takes digits only (at most 15 reach the answer) or a text showing the
// PIN to confirm, an "OK" button, in a 36-pixel Arial-metric font.
//
// One window at a time in the process: a question asked while one is open fails at once (empty
// PIN, not confirmed), as does any question when the process has no widget application. The
// window never blocks the UI thread: the completion runs when the user presses OK or closes it.
// UI thread only.
class PinPairDialog final : public PinPrompt {
 public:
  // Diagnostic lines go to `log`; it must outlive the dialogs.
  explicit PinPairDialog(std::ostream& log = std::cout);

  void GetPin(std::function<void(std::string pin)> done) override;
  void ConfirmPin(const std::string& pin, std::function<void(bool accepted)> done) override;

  // The window open now, or null (tests drive it).
  static QWidget* OpenWindow();

  static constexpr int kMaxPinLength = 15;

 private:
  std::ostream* log_;
};

}  // namespace kelvaro
