#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "engine/value.h"

namespace pellora::engine {

// The type tags of the standard encoding. Tags from 128 up belong to the custom types of a
// serializer; the rest are unused.
enum class ValueTag : std::uint8_t {
  null = 0,
  trueValue = 1,
  falseValue = 2,
  int32 = 3,
  int64 = 4,
  largeInteger = 5,  // read as its decimal text, never written
  float64 = 6,
  string = 7,
  bytes = 8,
  int32List = 9,
  int64List = 10,
  float64List = 11,
  list = 12,
  map = 13,
  float32List = 14,
};

// Values nested deeper than this are refused when read or written, so a hostile message cannot
// exhaust the stack (every container level costs a few stack frames). Real messages nest five
// levels at most.
inline constexpr int kMaxValueDepth = 128;

// A message that does not hold a well-formed value: it ends inside a value, announces more bytes
// than it holds, nests too deep, or uses a tag its serializer does not accept.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ValueSerializer;

// Appends the encoding of values to a growing message. Alignment counts from the first byte of
// the message.
class ValueWriter {
 public:
  explicit ValueWriter(const ValueSerializer& serializer) : serializer_(&serializer) {}

  // Writes `value` through the serializer (custom types included).
  void writeValue(const Value& value);

  void writeByte(std::uint8_t byte) { bytes_.push_back(byte); }
  void writeTag(ValueTag tag) { writeByte(static_cast<std::uint8_t>(tag)); }
  void writeInt32(std::int32_t value);
  void writeInt64(std::int64_t value);
  void writeFloat64(double value);
  // One byte below 254; 254 and 16 bits up to 65535; 255 and 32 bits above. Throws
  // std::length_error for a size beyond 32 bits.
  void writeSize(std::size_t size);
  // Zero bytes until the message length is a multiple of `alignment`.
  void writeAlignment(std::size_t alignment);
  void writeRaw(std::span<const std::uint8_t> raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
  }

  std::size_t size() const { return bytes_.size(); }
  Bytes take() { return std::move(bytes_); }

 private:
  const ValueSerializer* serializer_;
  Bytes bytes_;
  int depth_ = 0;
};

// Reads values from one message. Every read checks the bytes that are left first: a read past the
// end, or a size larger than what is left, throws DecodeError before anything is allocated.
class ValueReader {
 public:
  ValueReader(std::span<const std::uint8_t> message, const ValueSerializer& serializer)
      : message_(message), serializer_(&serializer) {}

  // Reads a tag and the value it introduces through the serializer (custom types included).
  Value readValue();

  std::uint8_t readByte();
  std::int32_t readInt32();
  std::int64_t readInt64();
  double readFloat64();
  std::uint32_t readSize();
  // Skips the bytes the writer padded with to reach `alignment`.
  void readAlignment(std::size_t alignment);
  // The next `count` bytes, in place.
  std::span<const std::uint8_t> readRaw(std::size_t count);

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return message_.size() - position_; }

  // Throws DecodeError unless `count` items of at least `itemBytes` bytes each can still follow.
  // Called before building a container of `count` items, so the message bounds the allocation.
  void requireAvailable(std::size_t count, std::size_t itemBytes) const;

 private:
  std::span<const std::uint8_t> message_;
  const ValueSerializer* serializer_;
  std::size_t position_ = 0;
  int depth_ = 0;
};

// The standard encoding of values into messages, with a hook for custom types: a derived
// serializer overrides writeValue for its custom values (delegating the rest here) and
// readValueOfType for its tags (delegating the rest here). The standard serializer itself has
// no custom types: it throws std::invalid_argument when asked to write one and DecodeError when
// it meets a tag above 14.
class ValueSerializer {
 public:
  ValueSerializer() = default;
  virtual ~ValueSerializer() = default;
  ValueSerializer(const ValueSerializer&) = delete;
  ValueSerializer& operator=(const ValueSerializer&) = delete;

  // The message holding exactly `value`.
  Bytes encode(const Value& value) const;

  // The value at the start of `message`; an empty message is null. Bytes after the value are
  // ignored. Throws DecodeError for a malformed message.
  Value decode(std::span<const std::uint8_t> message) const;

  virtual void writeValue(const Value& value, ValueWriter& writer) const;
  virtual Value readValueOfType(std::uint8_t tag, ValueReader& reader) const;
};

}  // namespace pellora::engine
