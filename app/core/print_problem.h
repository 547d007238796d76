#pragma once

#include <stdexcept>
#include <string>

namespace pellora {

// A failure whose message is finished text for the user: whoever catches it shows the message
// word for word. Every other exception is replaced by the failing operation's fallback text.
class PrintProblem : public std::runtime_error {
 public:
  explicit PrintProblem(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

}  // namespace pellora
