// The standard value encoding: exact bytes for every kind, size form and alignment case, and
// what the reader does with malformed messages.
#include "engine/value_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/engine/message_bytes.h"

namespace pellora::engine {
namespace {

// Pins down the bytes that ValueSerializer writes and reads by comparing them with messages
// spelled out by hand. A table of named vectors is run in both directions by one parameterized
// test. Separate tests then cover the size forms, malformed input, the nesting limit and a
// subclass that adds a type of its own. The writer reports a value it cannot encode with
// std::invalid_argument, the reader a bad message with DecodeError. The last tests check how Value
// itself compares and describes its contents.
struct Vector {
  const char* name;
  Value value;
  Bytes encoded;
};

// 1.5 as a little-endian double and as a little-endian float.
#define ONE_AND_A_HALF 0, 0, 0, 0, 0, 0, 0xF8, 0x3F
// Both macros expand to bare comma-separated bytes, so they can stand inside a braced MessageBytes
// list. As a float 1.5 is 0x3FC00000, written lowest byte first.
#define ONE_AND_A_HALF_F 0, 0, 0xC0, 0x3F

// Alignment counts from the start of the message, not from the value's own tag. A lone double has
// its tag at byte 0 and needs seven zeros to begin at byte 8. In the list of true and 1.5 the tag
// 6 sits at byte 3, so four zeros are enough, and after "abc" it sits at byte 7 and needs none.
std::vector<Vector> vectors() {
  return {
      {"null", Value(), MessageBytes{0}},
      {"true", Value(true), MessageBytes{1}},
      {"false", Value(false), MessageBytes{2}},
      {"int32", Value(std::int32_t{0x12345678}), MessageBytes{3, 0x78, 0x56, 0x34, 0x12}},
      {"negative int32", Value(std::int32_t{-2}), MessageBytes{3, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int64", Value(std::int64_t{0x0102030405060708}), MessageBytes{4, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"int64 zero keeps 8 bytes", Value(std::int64_t{0}), MessageBytes{4, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"double pads after the tag to byte 8", Value(1.5),
       MessageBytes{6, 0, 0, 0, 0, 0, 0, 0, ONE_AND_A_HALF}},
      {"double after a tag at an odd position", Value(List{Value(true), Value(1.5)}),
       MessageBytes{12, 2, 1, 6, 0, 0, 0, 0, ONE_AND_A_HALF}},
      {"double already aligned after its tag", Value(List{Value("abc"), Value(1.5)}),
       MessageBytes{12, 2, 7, 3, 'a', 'b', 'c', 6, ONE_AND_A_HALF}},
      {"empty string", Value(""), MessageBytes{7, 0}},
      {"string", Value("abc"), MessageBytes{7, 3, 'a', 'b', 'c'}},
      {"UTF-8 string", Value("\xE2\x80\x99"), MessageBytes{7, 3, 0xE2, 0x80, 0x99}},
      {"bytes", Value(Bytes{1, 2, 0xFF}), MessageBytes{8, 3, 1, 2, 0xFF}},
      {"int32 list aligns to 4", Value(Int32List{1, -1}),
       MessageBytes{9, 2, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"empty int32 list still aligns", Value(Int32List{}), MessageBytes{9, 0, 0, 0}},
      {"int64 list aligns to 8", Value(Int64List{-1}),
       MessageBytes{10, 1, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"double list aligns to 8", Value(DoubleList{1.5}),
       MessageBytes{11, 1, 0, 0, 0, 0, 0, 0, ONE_AND_A_HALF}},
      {"float list aligns to 4", Value(FloatList{1.5F, -2.0F}),
       MessageBytes{14, 2, 0, 0, ONE_AND_A_HALF_F, 0, 0, 0, 0xC0}},
      {"aligned typed list inside a list needs no padding", Value(List{Value(Int32List{7})}),
       MessageBytes{12, 1, 9, 1, 7, 0, 0, 0}},
      {"list", Value(List{Value(std::int32_t{1}), Value("a"), Value()}),
       MessageBytes{12, 3, 3, 1, 0, 0, 0, 7, 1, 'a', 0}},
      {"empty list", Value(List{}), MessageBytes{12, 0}},
      {"map in order", Value(Map{{Value("k"), Value()}, {Value(std::int32_t{2}), Value(true)}}),
       MessageBytes{13, 2, 7, 1, 'k', 0, 3, 2, 0, 0, 0, 1}},
  };
}

class StandardEncoding : public testing::TestWithParam<Vector> {};

TEST_P(StandardEncoding, WritesAndReadsTheExactBytes) {
  const ValueSerializer codec;
  EXPECT_EQ(codec.encode(GetParam().value), GetParam().encoded);
  EXPECT_EQ(codec.decode(GetParam().encoded), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, StandardEncoding, testing::ValuesIn(vectors()),
                         [](const auto& testInfo) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "int64 zero keeps 8 bytes" becomes int64_zero_keeps_8_bytes. Two
                           // vectors must not end up with the same name after the replacement.
                           std::string name = testInfo.param.name;
                           for (char& c : name) {
                             // std::isalnum is undefined for negative values, which a plain char
                             // can hold, hence the cast.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Size forms: one byte below 254, 254 + 16 bits up to 65535, 255 + 32 bits beyond.
TEST(StandardEncoding, ChoosesTheSizeFormByLength) {
  const ValueSerializer codec;
  struct Case {
    std::size_t length;
    Bytes header;
  };
  // The lengths lie on both sides of each limit. Sizes are written lowest byte first: 300 is
  // 0x012C and becomes 2C 01, and 65536 is 0x00010000 and becomes 00 00 01 00.
  const std::vector<Case> cases = {
      {253, MessageBytes{7, 253}},
      {254, MessageBytes{7, 254, 254, 0}},
      {300, MessageBytes{7, 254, 0x2C, 0x01}},
      {65535, MessageBytes{7, 254, 0xFF, 0xFF}},
      {65536, MessageBytes{7, 255, 0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    const std::string text(c.length, 'x');
    const Bytes encoded = codec.encode(Value(text));
    ASSERT_EQ(encoded.size(), c.header.size() + c.length) << c.length;
    // Only the tag and size are compared here. The text after them is covered by the length check
    // above and the decoding below.
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + static_cast<long>(c.header.size())),
              c.header)
        << c.length;
    EXPECT_EQ(codec.decode(encoded), Value(text)) << c.length;
  }
}

TEST(StandardEncoding, ByteListBeyondSixteenBitsUsesThirtyTwoBitSize) {
  const ValueSerializer codec;
  Bytes payload(65536);
  // Neighbouring bytes differ this way (0, 7, 14 and so on, modulo 256), so a payload shifted by
  // one byte would not compare equal.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes encoded = codec.encode(Value(payload));
  EXPECT_EQ(encoded, MessageBytes({8, 255, 0x00, 0x00, 0x01, 0x00}).raw(payload).bytes());
  EXPECT_EQ(codec.decode(encoded), Value(payload));
}

TEST(StandardEncoding, ReaderAcceptsALongerSizeFormThanNeeded) {
  const ValueSerializer codec;
  // The writer would give a length of 2 in a single byte. The reader takes the form the message
  // uses and does not insist on the shortest.
  EXPECT_EQ(codec.decode(MessageBytes{7, 254, 2, 0, 'h', 'i'}), Value("hi"));
  EXPECT_EQ(codec.decode(MessageBytes{8, 255, 1, 0, 0, 0, 9}), Value(Bytes{9}));
}

TEST(StandardEncoding, ReadsALargeIntegerAsItsText) {
  const ValueSerializer codec;
  // The number is 2^64, one more than an unsigned 64-bit integer can hold. Its 20 digits therefore
  // come back as a string value.
  EXPECT_EQ(codec.decode(MessageBytes{5, 20}.text("18446744073709551616")),
            Value("18446744073709551616"));
}

TEST(StandardEncoding, NanInfinityAndNegativeZeroKeepTheirBits) {
  const ValueSerializer codec;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Value decoded = codec.decode(codec.encode(Value(DoubleList{-0.0, nan, INFINITY})));
  const auto& numbers = decoded.get<DoubleList>();
  // -0.0 compares equal to 0.0 and NaN is unequal even to itself, so a plain comparison of the
  // values could not prove that either survived.
  EXPECT_TRUE(std::signbit(numbers[0]));
  EXPECT_TRUE(std::isnan(numbers[1]));
  EXPECT_EQ(numbers[2], INFINITY);
}

TEST(StandardEncoding, EmptyMessageIsNullAndBytesAfterTheValueAreIgnored) {
  const ValueSerializer codec;
  EXPECT_EQ(codec.decode(Bytes{}), Value());
  EXPECT_EQ(codec.decode(MessageBytes{1, 0xEE, 0xEE}), Value(true));
}

TEST(StandardEncoding, RefusesToWriteCustomValuesItDoesNotKnow) {
  const ValueSerializer codec;
  // The custom value sits inside a list, so the refusal also has to find its way out of a nested
  // write.
  EXPECT_THROW(codec.encode(Value(List{Value(CustomValue(42))})), std::invalid_argument);
}

// Every malformed message ends in DecodeError: never a read past its end, and never an
// allocation for bytes the message does not hold.
TEST(StandardEncoding, MalformedMessagesAreDecodeErrors) {
  const ValueSerializer codec;
  struct Case {
    const char* what;
    Bytes message;
  };
  // Some cases end in the middle of a field, others announce far more than they hold. The int64
  // list claims 2^29 items of 8 bytes, which is 2^32 bytes: a 32-bit product would wrap to 0 and
  // seem to fit.
  const std::vector<Case> cases = {
      {"int32 cut short", MessageBytes{3, 1, 2}},
      {"int64 cut short", MessageBytes{4, 1, 2, 3, 4, 5, 6, 7}},
      {"double ends inside its padding", MessageBytes{6, 0, 0}},
      {"double cut short", MessageBytes{6, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
      {"size byte missing", MessageBytes{7}},
      {"16-bit size cut short", MessageBytes{7, 254, 1}},
      {"32-bit size cut short", MessageBytes{8, 255, 1, 0}},
      {"string longer than the message", MessageBytes{7, 5, 'a', 'b'}},
      {"4 GiB byte list in a 10-byte message",
       MessageBytes{8, 255, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}},
      {"4 GiB list", MessageBytes{12, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"4 GiB map", MessageBytes{13, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"4 GiB float list", MessageBytes{14, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"int64 list of 2^29 items", MessageBytes{10, 255, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"int32 list missing its padding", MessageBytes{9, 1, 0}},
      {"list missing items", MessageBytes{12, 3, 1, 1}},
      {"map missing a value", MessageBytes{13, 1, 7, 1, 'k'}},
      {"unknown tag", MessageBytes{15}},
      {"custom tag without a serializer for it", MessageBytes{12, 1, 129, 3, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(codec.decode(c.message), DecodeError) << c.what;
  }
}

// Each level adds tag 12 and a count of 1, and a null closes the innermost list. A depth of 2
// gives 12, 1, 12, 1, 0, so a message has 2 * depth + 1 bytes. The loop builds it without
// recursion, which allows depths far beyond the limit.
Bytes nestedLists(std::size_t depth) {
  Bytes message;
  for (std::size_t i = 0; i < depth; ++i) {
    message.push_back(12);
    message.push_back(1);
  }
  message.push_back(0);
  return message;
}

TEST(StandardEncoding, NestingIsBoundedSoDeepMessagesCannotExhaustTheStack) {
  const ValueSerializer codec;
  // The innermost null is the deepest value: lists + 1 levels.
  const Value deepest = codec.decode(nestedLists(kMaxValueDepth - 1));
  EXPECT_EQ(codec.encode(deepest), nestedLists(kMaxValueDepth - 1));
  // One list more puts the null at level kMaxValueDepth + 1, just past the bound.
  EXPECT_THROW(codec.decode(nestedLists(kMaxValueDepth)), DecodeError);
  // About two million well-formed bytes: the reader has to give up at the bound and not descend as
  // far as the message goes.
  EXPECT_THROW(codec.decode(nestedLists(1'000'000)), DecodeError);

  Value tooDeep = deepest;
  // Wrapped in memory because the reader would refuse such a message. It adds the one level that
  // the writer must reject.
  tooDeep = Value(List{tooDeep});
  EXPECT_THROW(codec.encode(tooDeep), std::invalid_argument) << "the writer keeps the same bound";
}

// A serializer with one custom type, as channel interfaces add theirs.
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Both overrides deal with tag 140 and pass everything else to the base class. The base in turn
// comes back to these overrides for list items, which is how a Point inside a List is written and
// read.
class PointSerializer final : public ValueSerializer {
 public:
  void writeValue(const Value& value, ValueWriter& writer) const override {
    if (const Point* point = value.customIf<Point>()) {
      writer.writeByte(140);
      // Going through the writer gives the coordinates their own tag, size and padding, so the
      // reader can fetch them as an ordinary value.
      writer.writeValue(Value(Int32List{point->x, point->y}));
      return;
    }
    ValueSerializer::writeValue(value, writer);
  }
  Value readValueOfType(std::uint8_t tag, ValueReader& reader) const override {
    if (tag != 140) return ValueSerializer::readValueOfType(tag, reader);
    const Value xy = reader.readValue();
    // Points into xy, which therefore has to stay a named local until both numbers have been read.
    const auto* numbers = xy.getIf<Int32List>();
    // The kind and the count both come from the message. Without these checks the two index reads
    // below could go through a null pointer or past the end.
    if (numbers == nullptr || numbers->size() != 2) throw DecodeError("not a point");
    return CustomValue(Point{(*numbers)[0], (*numbers)[1]});
  }
};

TEST(StandardEncoding, CustomTypesPlugInThroughTheSerializer) {
  const PointSerializer codec;
  const Value value(List{Value(CustomValue(Point{1, -1}))});
  // The nested list's alignment still counts from the first byte of the message.
  const Bytes encoded = MessageBytes{12, 1, 140, 9, 2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // The inner list has its tag at byte 3 and its count at byte 4, so three zeros bring the first
  // coordinate to byte 8.
  EXPECT_EQ(codec.encode(value), encoded);
  EXPECT_EQ(codec.decode(encoded), value);
  EXPECT_EQ(codec.decode(encoded).get<List>()[0].customIf<Point>()->y, -1);
  // After tag 140 comes a null where the coordinate list belongs, so getIf finds no list and the
  // serializer itself throws.
  EXPECT_THROW(codec.decode(MessageBytes{140, 0}), DecodeError);
}

TEST(Value, CustomValuesCompareByTypeAndContent) {
  EXPECT_EQ(Value(CustomValue(Point{1, 2})), Value(CustomValue(Point{1, 2})));
  EXPECT_NE(Value(CustomValue(Point{1, 2})), Value(CustomValue(Point{2, 1})));
  // Wrapping a number as a custom value makes it a different kind, even though the content is the
  // same int32.
  EXPECT_NE(Value(CustomValue(std::int32_t{1})), Value(std::int32_t{1}));
  EXPECT_NE(Value(std::int32_t{1}), Value(std::int64_t{1})) << "the two widths are distinct kinds";
  EXPECT_EQ(Value(std::int32_t{7}).integer(), 7);
  EXPECT_EQ(Value(std::int64_t{-7}).integer(), -7);
  // Text is not converted: integer() yields a number for the two integer kinds and nothing for the
  // string "7".
  EXPECT_FALSE(Value("7").integer());
}

TEST(Value, DescribesItselfForDiagnostics) {
  // The "4L" marks an int64, so a failure message can tell it from an int32 of the same number.
  EXPECT_EQ(
      describe(Value(List{Value(), Value(true), Value(std::int32_t{3}), Value("a"),
                          Value(Bytes{1, 255}), Value(Map{{Value("k"), Value(std::int64_t{4})}})})),
      "[null, true, 3, \"a\", bytes[1, 255], {\"k\": 4L}]");
}

}  // namespace
}  // namespace pellora::engine
