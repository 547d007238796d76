#pragma once

// Helpers for tests that compare encoded messages byte for byte.
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <span>
#include <string_view>

#include "engine/value.h"

namespace pellora::engine {

// Lets GoogleTest print values readably in failure messages.
inline void PrintTo(const Value& value, std::ostream* out) {
  *out << describe(value);
}

// A message built from pieces: single bytes, text and byte runs, in order.
class MessageBytes {
 public:
  MessageBytes() = default;
  MessageBytes(std::initializer_list<int> bytes) { add(bytes); }

  MessageBytes& add(std::initializer_list<int> bytes) {
    for (const int byte : bytes) bytes_.push_back(static_cast<std::uint8_t>(byte));
    return *this;
  }
  MessageBytes& text(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  MessageBytes& repeat(std::size_t count, std::uint8_t byte) {
    bytes_.insert(bytes_.end(), count, byte);
    return *this;
  }
  MessageBytes& raw(const Bytes& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  operator const Bytes&() const { return bytes_; }
  operator std::span<const std::uint8_t>() const { return bytes_; }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace pellora::engine
