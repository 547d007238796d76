#pragma once

#include <any>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace pellora::engine {

class Value;

template <typename T, typename Variant>
struct IsAlternativeOf : std::false_type {};
template <typename T, typename... Kinds>
struct IsAlternativeOf<T, std::variant<Kinds...>>
    : std::bool_constant<(std::is_same_v<T, Kinds> || ...)> {};

using Bytes = std::vector<std::uint8_t>;
using Int32List = std::vector<std::int32_t>;
using Int64List = std::vector<std::int64_t>;
using FloatList = std::vector<float>;
using DoubleList = std::vector<double>;
using List = std::vector<Value>;
// Key/value pairs in the order they travel. Kept as a sequence rather than a sorted container so
// that a decoded map encodes back to the very same bytes.
using Map = std::vector<std::pair<Value, Value>>;

// A value of a type the messaging layer does not know itself (a record or an enumeration of a
// channel interface). Serializers with a custom-type hook write and read it; the standard
// serializer refuses it. Copies share nothing mutable: the held object is copied with the value.
class CustomValue {
 public:
  template <typename T>
  requires(!std::same_as<std::decay_t<T>, CustomValue> &&
           std::equality_comparable<T>) explicit CustomValue(T value)
      : held_(std::move(value)), equal_(&equalAs<T>) {}

  const std::type_info& type() const { return held_.type(); }

  template <typename T>
  bool is() const {
    return held_.type() == typeid(T);
  }

  // The held object, or null when it is of another type.
  template <typename T>
  const T* getIf() const {
    return std::any_cast<T>(&held_);
  }

  friend bool operator==(const CustomValue& a, const CustomValue& b) {
    return a.type() == b.type() && a.equal_(a.held_, b.held_);
  }

 private:
  template <typename T>
  static bool equalAs(const std::any& a, const std::any& b) {
    return *std::any_cast<T>(&a) == *std::any_cast<T>(&b);
  }

  std::any held_;
  bool (*equal_)(const std::any&, const std::any&);
};

// One value of a channel message: null, a bool, a 32- or 64-bit integer, a double, a UTF-8
// string, a list of bytes, 32- or 64-bit integers, floats or doubles, a list or a map of values,
// or a custom value. 32- and 64-bit integers are distinct kinds because they travel differently.
class Value {
 public:
  using Storage =
      std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Bytes,
                   Int32List, Int64List, FloatList, DoubleList, List, Map, CustomValue>;

  // Whether T is one of the kinds a value holds directly (as opposed to a custom type).
  template <typename T>
  static constexpr bool isKind = IsAlternativeOf<T, Storage>::value;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : storage_(value) {}
  Value(std::int32_t value) : storage_(value) {}
  Value(std::int64_t value) : storage_(value) {}
  Value(double value) : storage_(value) {}
  Value(std::string value) : storage_(std::move(value)) {}
  Value(std::string_view value) : storage_(std::string(value)) {}
  // Without this a string literal would become a bool.
  Value(const char* value) : storage_(std::string(value)) {}
  Value(Bytes value) : storage_(std::move(value)) {}
  Value(Int32List value) : storage_(std::move(value)) {}
  Value(Int64List value) : storage_(std::move(value)) {}
  Value(FloatList value) : storage_(std::move(value)) {}
  Value(DoubleList value) : storage_(std::move(value)) {}
  Value(List value) : storage_(std::move(value)) {}
  Value(Map value) : storage_(std::move(value)) {}
  Value(CustomValue value) : storage_(std::move(value)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(storage_);
  }

  // The held value, or null when the value is of another kind.
  template <typename T>
  const T* getIf() const {
    return std::get_if<T>(&storage_);
  }

  // The held value; throws std::bad_variant_access when the value is of another kind.
  template <typename T>
  const T& get() const {
    return std::get<T>(storage_);
  }

  // Either kind of integer, widened; empty for anything else.
  std::optional<std::int64_t> integer() const {
    if (const auto* small = getIf<std::int32_t>()) return *small;
    if (const auto* large = getIf<std::int64_t>()) return *large;
    return std::nullopt;
  }

  // The custom value's object when it holds a T, else null.
  template <typename T>
  const T* customIf() const {
    const auto* custom = getIf<CustomValue>();
    return custom != nullptr ? custom->getIf<T>() : nullptr;
  }

  const Storage& storage() const { return storage_; }

  friend bool operator==(const Value& a, const Value& b) { return a.storage_ == b.storage_; }

 private:
  Storage storage_;
};

// A short, readable rendering for diagnostics and test failures, e.g. [1, "a", null].
std::string describe(const Value& value);

}  // namespace pellora::engine
