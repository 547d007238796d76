/*
 * Turns a value into a byte message and back. Encoding visits the value and appends a tag, then
 * its payload; decoding reads the tag and switches on it. Nested items go back through the writer
 * or reader to the serializer's virtual methods, so a derived serializer sees its own types at any
 * level and one counter tracks the depth. The two directions must mirror each other step by step,
 * padding included, because both count alignment from the start of the message.
 */
#include "engine/value_codec.h"

#include <bit>
#include <limits>
#include <type_traits>

namespace pellora::engine {

namespace {

// Restores the nesting depth when a read or write of one value ends, normally or not.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(&depth) { ++*depth_; }
  ~DepthGuard() { --*depth_; }
  // A copy would take the same level off the counter twice.
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int* depth_;
};

template <typename Unsigned>
void appendLittleEndian(Bytes& out, Unsigned value) {
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

template <typename Unsigned>
Unsigned fromLittleEndian(std::span<const std::uint8_t> raw) {
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
    // The inner cast widens the byte before the shift; as a plain int it could not be shifted by
    // 56 for a 64-bit value. The outer cast narrows the result again, since 16-bit operands are
    // promoted to int. Bytes 2C 01 give 0x2C | 0x0100 = 300.
    value = static_cast<Unsigned>(value | (static_cast<Unsigned>(raw[i]) << (8 * i)));
  }
  return value;
}

// Numbers in typed lists travel as their bit patterns, little-endian.
template <typename Number>
auto bitsOf(Number value) {
  if constexpr (std::is_floating_point_v<Number>) {
    using Unsigned = std::conditional_t<sizeof(Number) == 4, std::uint32_t, std::uint64_t>;
    return std::bit_cast<Unsigned>(value);
  } else {
    return static_cast<std::make_unsigned_t<Number>>(value);
  }
}

template <typename Number>
Number numberFromBits(std::span<const std::uint8_t> raw) {
  using Unsigned = std::conditional_t<sizeof(Number) == 4, std::uint32_t, std::uint64_t>;
  const auto bits = fromLittleEndian<Unsigned>(raw);
  if constexpr (std::is_floating_point_v<Number>) {
    return std::bit_cast<Number>(bits);
  } else {
    return static_cast<Number>(bits);
  }
}

// The padding comes after the size because the size itself takes one, three or five bytes. The
// 32-bit list holding just 1 becomes 9, 1, two zero bytes, then 1, 0, 0, 0. An empty list is
// padded as well, and the reader expects that.
template <typename Number>
void writeNumberList(ValueWriter& writer, ValueTag tag, const std::vector<Number>& numbers) {
  writer.writeTag(tag);
  writer.writeSize(numbers.size());
  writer.writeAlignment(sizeof(Number));
  Bytes raw;
  raw.reserve(numbers.size() * sizeof(Number));
  for (const Number number : numbers) appendLittleEndian(raw, bitsOf(number));
  writer.writeRaw(raw);
}

// Undoes writeNumberList in the same order. The availability check follows the padding, so skipped
// bytes are not counted as room for items, and it precedes the vector, so an announced count
// cannot allocate more than the message can fill.
template <typename Number>
std::vector<Number> readNumberList(ValueReader& reader) {
  const std::uint32_t count = reader.readSize();
  reader.readAlignment(sizeof(Number));
  reader.requireAvailable(count, sizeof(Number));
  const auto raw = reader.readRaw(std::size_t{count} * sizeof(Number));
  std::vector<Number> numbers(count);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    numbers[i] = numberFromBits<Number>(raw.subspan(i * sizeof(Number), sizeof(Number)));
  }
  return numbers;
}

// The length comes from the span, so zero bytes inside the text are kept.
std::string textOf(std::span<const std::uint8_t> raw) {
  return std::string(raw.begin(), raw.end());
}

// Visitor with one overload for each kind of value a Value can hold. Each writes the tag first,
// because the reader chooses how to read the rest from that byte alone.
struct StandardWriter {
  ValueWriter& writer;

  void operator()(std::monostate) const { writer.writeTag(ValueTag::null); }
  // The tag carries the whole value; no payload follows.
  void operator()(bool value) const {
    writer.writeTag(value ? ValueTag::trueValue : ValueTag::falseValue);
  }
  void operator()(std::int32_t value) const {
    writer.writeTag(ValueTag::int32);
    writer.writeInt32(value);
  }
  void operator()(std::int64_t value) const {
    writer.writeTag(ValueTag::int64);
    writer.writeInt64(value);
  }
  void operator()(double value) const {
    writer.writeTag(ValueTag::float64);
    // Pads after the tag, so a float64 at the start of a message has its tag at byte 0, seven zero
    // bytes, and its number at bytes 8 to 15.
    writer.writeAlignment(8);
    writer.writeFloat64(value);
  }
  void operator()(const std::string& text) const {
    writer.writeTag(ValueTag::string);
    writer.writeSize(text.size());
    writer.writeRaw({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  void operator()(const Bytes& bytes) const {
    writer.writeTag(ValueTag::bytes);
    writer.writeSize(bytes.size());
    writer.writeRaw(bytes);
  }
  void operator()(const Int32List& list) const {
    writeNumberList(writer, ValueTag::int32List, list);
  }
  void operator()(const Int64List& list) const {
    writeNumberList(writer, ValueTag::int64List, list);
  }
  void operator()(const FloatList& list) const {
    writeNumberList(writer, ValueTag::float32List, list);
  }
  void operator()(const DoubleList& list) const {
    writeNumberList(writer, ValueTag::float64List, list);
  }
  void operator()(const List& list) const {
    writer.writeTag(ValueTag::list);
    writer.writeSize(list.size());
    // Goes through the writer rather than calling this visitor directly, so that the depth is
    // counted and a derived serializer gets to handle custom items.
    for (const Value& item : list) writer.writeValue(item);
  }
  void operator()(const Map& map) const {
    writer.writeTag(ValueTag::map);
    writer.writeSize(map.size());
    for (const auto& [key, item] : map) {
      writer.writeValue(key);
      writer.writeValue(item);
    }
  }
  // Reached when a custom value gets here without a derived serializer having written it.
  void operator()(const CustomValue& custom) const {
    throw std::invalid_argument(std::string("no encoding for a custom value of type ") +
                                custom.type().name());
  }
};

}  // namespace

// The guard counts this value before the check, so the outermost value is level 1, level 128 still
// passes and level 129 throws. The guard is already built by then, so the throw restores the depth
// too.
void ValueWriter::writeValue(const Value& value) {
  DepthGuard guard(depth_);
  if (depth_ > kMaxValueDepth) {
    throw std::invalid_argument("value nested deeper than " + std::to_string(kMaxValueDepth) +
                                " levels");
  }
  serializer_->writeValue(value, *this);
}

void ValueWriter::writeInt32(std::int32_t value) {
  appendLittleEndian(bytes_, static_cast<std::uint32_t>(value));
}

void ValueWriter::writeInt64(std::int64_t value) {
  appendLittleEndian(bytes_, static_cast<std::uint64_t>(value));
}

void ValueWriter::writeFloat64(double value) {
  appendLittleEndian(bytes_, std::bit_cast<std::uint64_t>(value));
}

// 254 and 255 are markers for the longer forms, so a size of 254 already needs three bytes: 254,
// 254, 0. A size of 300 is written as 254, 44, 1.
void ValueWriter::writeSize(std::size_t size) {
  if (size < 254) {
    writeByte(static_cast<std::uint8_t>(size));
  } else if (size <= std::numeric_limits<std::uint16_t>::max()) {
    writeByte(254);
    appendLittleEndian(bytes_, static_cast<std::uint16_t>(size));
  } else if (size <= std::numeric_limits<std::uint32_t>::max()) {
    writeByte(255);
    appendLittleEndian(bytes_, static_cast<std::uint32_t>(size));
  } else {
    throw std::length_error("a size of " + std::to_string(size) + " does not fit in 32 bits");
  }
}

void ValueWriter::writeAlignment(std::size_t alignment) {
  while (bytes_.size() % alignment != 0) bytes_.push_back(0);
}

Value ValueReader::readValue() {
  DepthGuard guard(depth_);
  if (depth_ > kMaxValueDepth) {
    throw DecodeError("value nested deeper than " + std::to_string(kMaxValueDepth) +
                      " levels at byte " + std::to_string(position_));
  }
  const std::uint8_t tag = readByte();
  return serializer_->readValueOfType(tag, *this);
}

std::span<const std::uint8_t> ValueReader::readRaw(std::size_t count) {
  // Compares with what is left instead of adding to the position, which could overflow for a huge
  // count. A failed read leaves the position where it was.
  if (count > remaining()) {
    throw DecodeError("message ends at byte " + std::to_string(message_.size()) + " but " +
                      std::to_string(count) + " bytes are needed at byte " +
                      std::to_string(position_));
  }
  // The span points into the message and owns nothing, so callers that keep the data copy it.
  const auto raw = message_.subspan(position_, count);
  position_ += count;
  return raw;
}

std::uint8_t ValueReader::readByte() {
  return readRaw(1)[0];
}

std::int32_t ValueReader::readInt32() {
  return static_cast<std::int32_t>(fromLittleEndian<std::uint32_t>(readRaw(4)));
}

std::int64_t ValueReader::readInt64() {
  return static_cast<std::int64_t>(fromLittleEndian<std::uint64_t>(readRaw(8)));
}

double ValueReader::readFloat64() {
  return std::bit_cast<double>(fromLittleEndian<std::uint64_t>(readRaw(8)));
}

// Accepts a long form for a small size too: 254, 5, 0 reads as 5, although the writer would use
// one byte.
std::uint32_t ValueReader::readSize() {
  const std::uint8_t first = readByte();
  if (first < 254) return first;
  if (first == 254) return fromLittleEndian<std::uint16_t>(readRaw(2));
  return fromLittleEndian<std::uint32_t>(readRaw(4));
}

void ValueReader::readAlignment(std::size_t alignment) {
  // At position 5 with alignment 8, three bytes are skipped. Their contents are not looked at.
  const std::size_t misalignment = position_ % alignment;
  if (misalignment != 0) readRaw(alignment - misalignment);
}

void ValueReader::requireAvailable(std::size_t count, std::size_t itemBytes) const {
  // Dividing avoids the overflow that multiplying count by itemBytes could cause. With 10 bytes
  // left and 4-byte items, two fit and a count of 3 throws. An item size of zero skips the check
  // and the division by zero.
  if (itemBytes != 0 && count > remaining() / itemBytes) {
    throw DecodeError("message announces " + std::to_string(count) + " items at byte " +
                      std::to_string(position_) + " but holds only " + std::to_string(remaining()) +
                      " more bytes");
  }
}

Bytes ValueSerializer::encode(const Value& value) const {
  ValueWriter writer(*this);
  writer.writeValue(value);
  return writer.take();
}

Value ValueSerializer::decode(std::span<const std::uint8_t> message) const {
  if (message.empty()) return Value();
  ValueReader reader(message, *this);
  return reader.readValue();
}

void ValueSerializer::writeValue(const Value& value, ValueWriter& writer) const {
  std::visit(StandardWriter{writer}, value.storage());
}

// Expects the tag to be consumed already and the reader to stand just behind it. A tag with no
// case leaves the switch and reaches the throw at the end.
Value ValueSerializer::readValueOfType(std::uint8_t tag, ValueReader& reader) const {
  switch (static_cast<ValueTag>(tag)) {
    case ValueTag::null:
      return Value();
    case ValueTag::trueValue:
      return Value(true);
    case ValueTag::falseValue:
      return Value(false);
    case ValueTag::int32:
      return Value(reader.readInt32());
    case ValueTag::int64:
      return Value(reader.readInt64());
    case ValueTag::float64:
      reader.readAlignment(8);
      return Value(reader.readFloat64());
    // Both have the same layout, so a large integer comes back as a string value and would be
    // written again with the string tag.
    case ValueTag::largeInteger:
    case ValueTag::string: {
      const std::uint32_t size = reader.readSize();
      return Value(textOf(reader.readRaw(size)));
    }
    case ValueTag::bytes: {
      const std::uint32_t size = reader.readSize();
      const auto raw = reader.readRaw(size);
      return Value(Bytes(raw.begin(), raw.end()));
    }
    case ValueTag::int32List:
      return Value(readNumberList<std::int32_t>(reader));
    case ValueTag::int64List:
      return Value(readNumberList<std::int64_t>(reader));
    case ValueTag::float64List:
      return Value(readNumberList<double>(reader));
    case ValueTag::float32List:
      return Value(readNumberList<float>(reader));
    case ValueTag::list: {
      const std::uint32_t count = reader.readSize();
      // Every value takes at least its tag byte. Items are added as they are read rather than
      // reserved up front, so a nest of lists that each announce a large size cannot allocate
      // more than the values actually present.
      reader.requireAvailable(count, 1);
      List list;
      for (std::uint32_t i = 0; i < count; ++i) list.push_back(reader.readValue());
      return Value(std::move(list));
    }
    case ValueTag::map: {
      const std::uint32_t count = reader.readSize();
      // An entry needs at least two tag bytes, one for the key and one for the item, so 7
      // remaining bytes allow at most 3 entries.
      reader.requireAvailable(count, 2);
      Map map;
      for (std::uint32_t i = 0; i < count; ++i) {
        // Read in two statements because the order in which function arguments are evaluated is
        // not fixed, and the key comes first in the message. Entries are appended in message order
        // without comparing keys, so duplicates stay.
        Value key = reader.readValue();
        Value item = reader.readValue();
        map.emplace_back(std::move(key), std::move(item));
      }
      return Value(std::move(map));
    }
  }
  // Nothing was read after the tag, so it sits one byte before the position.
  throw DecodeError("unknown value type " + std::to_string(tag) + " at byte " +
                    std::to_string(reader.position() - 1));
}

}  // namespace pellora::engine
