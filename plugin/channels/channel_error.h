#pragma once

#include <string>
#include <utility>
#include <variant>

#include "engine/value.h"

// The error record and the result-or-error holder that both channel interfaces of the plug-in
// (kelvaro and kelvaro_serial) answer with; each namespace names them as its own.
namespace kelvaro::internal {

// The error a channel operation answers with: a code, a message and optional details.
class ChannelError {
 public:
  explicit ChannelError(std::string code) : code_(std::move(code)) {}
  ChannelError(std::string code, std::string message)
      : code_(std::move(code)), message_(std::move(message)) {}
  ChannelError(std::string code, std::string message, pellora::engine::Value details)
      : code_(std::move(code)), message_(std::move(message)), details_(std::move(details)) {}

  const std::string& Code() const { return code_; }
  const std::string& Message() const { return message_; }
  const pellora::engine::Value& Details() const { return details_; }

  friend bool operator==(const ChannelError&, const ChannelError&) = default;

 private:
  std::string code_;
  std::string message_;
  pellora::engine::Value details_;
};

// Either the result of an operation or the ChannelError it failed with.
template <typename T>
class ErrorOr {
 public:
  ErrorOr(const T& value) : held_(value) {}
  ErrorOr(T&& value) : held_(std::move(value)) {}
  ErrorOr(const ChannelError& error) : held_(error) {}
  ErrorOr(ChannelError&& error) : held_(std::move(error)) {}

  bool HasError() const { return std::holds_alternative<ChannelError>(held_); }
  const T& Value() const { return std::get<T>(held_); }
  const ChannelError& Error() const { return std::get<ChannelError>(held_); }

 private:
  std::variant<T, ChannelError> held_;
};

}  // namespace kelvaro::internal
