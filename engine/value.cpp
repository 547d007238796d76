/*
 * Renders a Value as text by visiting its variant and writing into one shared stream, recursing
 * through lists and maps. Numbers carry a mark of their kind, so 7 reads as 7 for 32 bits, 7L for
 * 64 bits and 7d for a double.
 */
#include "engine/value.h"

#include <sstream>

namespace pellora::engine {

namespace {

template <typename Number>
void describeNumbers(std::ostringstream& out, const std::vector<Number>& numbers) {
  out << '[';
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i != 0) out << ", ";
    // A stream prints a one-byte integer as a character: without the cast, the byte 65 would come
    // out as A.
    if constexpr (sizeof(Number) == 1) {
      out << static_cast<unsigned>(numbers[i]);
    } else {
      out << numbers[i];
    }
  }
  out << ']';
}

void describeInto(std::ostringstream& out, const Value& value) {
  std::visit(
      [&out](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::monostate>) {
          out << "null";
        } else if constexpr (std::is_same_v<Held, bool>) {
          out << (held ? "true" : "false");
        } else if constexpr (std::is_same_v<Held, std::int32_t>) {
          out << held;
        } else if constexpr (std::is_same_v<Held, std::int64_t>) {
          out << held << 'L';
        } else if constexpr (std::is_same_v<Held, double>) {
          // The stream's default precision of six digits applies, so 0.1234567 reads as 0.123457d.
          out << held << 'd';
        } else if constexpr (std::is_same_v<Held, std::string>) {
          out << '"' << held << '"';
        } else if constexpr (std::is_same_v<Held, Bytes>) {
          // The prefix tells typed lists from a general one: the bytes 1 and 255 give bytes[1,
          // 255], a List of the same integers [1, 255].
          out << "bytes";
          describeNumbers(out, held);
        } else if constexpr (std::is_same_v<Held, Int32List>) {
          out << "int32";
          describeNumbers(out, held);
        } else if constexpr (std::is_same_v<Held, Int64List>) {
          out << "int64";
          describeNumbers(out, held);
        } else if constexpr (std::is_same_v<Held, FloatList>) {
          out << "float32";
          describeNumbers(out, held);
        } else if constexpr (std::is_same_v<Held, DoubleList>) {
          out << "float64";
          describeNumbers(out, held);
        } else if constexpr (std::is_same_v<Held, List>) {
          out << '[';
          for (std::size_t i = 0; i < held.size(); ++i) {
            if (i != 0) out << ", ";
            describeInto(out, held[i]);
          }
          out << ']';
        } else if constexpr (std::is_same_v<Held, Map>) {
          // Pairs appear in stored order, and a repeated key is shown each time.
          out << '{';
          for (std::size_t i = 0; i < held.size(); ++i) {
            if (i != 0) out << ", ";
            describeInto(out, held[i].first);
            out << ": ";
            describeInto(out, held[i].second);
          }
          out << '}';
        } else {
          // Only CustomValue is left here. Its object is not printed, just the type's name, whose
          // spelling depends on the compiler.
          out << "<custom " << held.type().name() << '>';
        }
      },
      value.storage());
}

}  // namespace

std::string describe(const Value& value) {
  std::ostringstream out;
  describeInto(out, value);
  return out.str();
}

}  // namespace pellora::engine
