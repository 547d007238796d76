#include "app/core/preferences.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace pellora {

namespace {

using Json = nlohmann::ordered_json;

// A number truncated towards zero and clamped to [low, high]. Clamping happens in floating
// point first, so huge values and infinities cannot overflow the conversion.
int truncateAndClamp(const Json& number, int low, int high) {
  double value = 0;
  if (number.is_number_unsigned()) {
    value = static_cast<double>(number.get<std::uint64_t>());
  } else if (number.is_number_integer()) {
    value = static_cast<double>(number.get<std::int64_t>());
  } else {
    value = number.get<double>();
  }
  if (std::isnan(value)) return low;
  value = std::clamp(std::trunc(value), static_cast<double>(low), static_cast<double>(high));
  return static_cast<int>(value);
}

struct Fault {};

constexpr int kMaxDepth = 8;

int readLevel(const Json& object, const char* key, int fallback, int low, int high) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  if (!found->is_number()) throw Fault{};
  return truncateAndClamp(*found, low, high);
}

template <typename Closed, typename Key>
Closed firstMatching(const Json& object, const char* field, Key key, Closed fallback) {
  const auto found = object.find(field);
  if (found == object.end() || !found->is_string()) return fallback;
  const auto& text = found->get_ref<const std::string&>();
  for (const Closed& candidate : Closed::all()) {
    if (key(candidate) == text) return candidate;
  }
  return fallback;
}

}  // namespace

std::string encodePreferences(const PrintSettings& settings, const DeviceMap& devices) {
  Json object = Json::object();
  object["profile"] = std::string(settings.profile().id());
  object["size"] = std::string(settings.size().name());
  object["density"] = settings.density();
  object["speed"] = settings.speed();
  object["trim"] = settings.trim();
  object["dither"] = settings.dither();
  Json chosen = Json::object();
  for (const auto& [key, device] : devices) {
    Json entry = Json::object();
    entry["id"] = device.id;
    entry["name"] = device.name;
    chosen[key] = std::move(entry);
  }
  object["devices"] = std::move(chosen);
  // A device name from the radio may hold bytes that are not UTF-8; they are written as U+FFFD
  // rather than making every later save fail.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

LoadedPreferences decodePreferences(std::string_view text) {
  LoadedPreferences loaded;
  // The reader never looks deeper than a device's "id" and "name". Deeper values are dropped
  // while parsing: the parser itself keeps an explicit stack, but copying or destroying a
  // deeply nested value recurses, and 100,000 nested brackets would exhaust the call stack.
  const Json::parser_callback_t shallowOnly = [](int depth, Json::parse_event_t, Json&) {
    return depth <= kMaxDepth;
  };
  const Json root = Json::parse(text, shallowOnly, /*allow_exceptions=*/false);
  if (!root.is_object()) {  // also the "discarded" value of a parse error
    loaded.failed = true;
    return loaded;
  }
  try {
    const auto profile = firstMatching(
        root, "profile", [](PrinterProfile p) { return p.id(); }, PrinterProfile::munbyn);
    const auto size = firstMatching(
        root, "size", [](LabelSize s) { return s.name(); }, LabelSize::mm100x150);
    const int density = readLevel(root, "density", 8, 1, 15);
    const int speed = readLevel(root, "speed", 4, 1, 6);
    const auto trim = root.find("trim");
    const bool trimOn = !(trim != root.end() && trim->is_boolean() && !trim->get<bool>());
    const auto dither = root.find("dither");
    const bool ditherOn = dither != root.end() && dither->is_boolean() && dither->get<bool>();
    loaded.settings = PrintSettings(profile, size, density, speed, trimOn, ditherOn);

    const auto devices = root.find("devices");
    if (devices == root.end()) return loaded;
    if (!devices->is_object()) throw Fault{};
    for (const auto& [key, value] : devices->items()) {
      if (!value.is_object()) continue;
      const auto id = value.find("id");
      const auto name = value.find("name");
      if (id == value.end() || name == value.end() || !id->is_string() || !name->is_string()) {
        continue;
      }
      loaded.devices.emplace_back(key,
                                  PrinterDevice{id->get<std::string>(), name->get<std::string>()});
    }
  } catch (const Fault&) {
    loaded.failed = true;
  }
  return loaded;
}

}  // namespace pellora
