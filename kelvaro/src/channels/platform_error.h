#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "engine/value.h"

namespace pellora::kelvaro {

// A failure reported over a channel: the plug-in's error (its code, message and details), or
// "channel-error" when nobody answered and "null-error" when a required result was missing.
class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(std::string code, std::string message = {}, engine::Value details = {})
      : std::runtime_error("PlatformError(" + code + ", " + message + ")"),
        code_(std::move(code)),
        message_(std::move(message)),
        details_(std::move(details)) {}

  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const engine::Value& details() const { return details_; }

 private:
  std::string code_;
  std::string message_;
  engine::Value details_;
};

}  // namespace pellora::kelvaro
