/*
 * Turns a device into the queue to set up for it, and finds the queue that already serves a device
 * in the state file's text. A device gets a queue only if its id is a Bluetooth address; the
 * device URI built from that id is the key the lookup compares. The lookup works on views into the
 * caller's text and copies just the name it returns.
 */
#include "app/services/system_printer/system_printer.h"

#include <cctype>

#include "app/core/device_uri.h"

namespace pellora {

namespace {

// Printer names reach pellora-printer's command line and every print dialog: letters, digits,
// '-', '_' and '.' only, anything else becoming '_'.
std::string queueName(PrinterProfile profile, const PrinterDevice& device) {
  std::string name;
  for (const char c : device.name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.';
    // Bytes are judged one by one, so a two-byte UTF-8 letter becomes two underscores. The range
    // test keeps that true even under a locale that counts such bytes as letters.
    name += plain && byte < 0x80 ? c : '_';
  }
  // An empty name, or one with nothing but underscores left, as from "***", gives way to the
  // profile's id.
  if (name.find_first_not_of('_') == std::string::npos) name = std::string(profile.id());
  constexpr std::size_t kLongest = 63;
  if (name.size() > kLongest) name.resize(kLongest);
  return name;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The value of ` NAME="VALUE"` in `line`.
std::optional<std::string_view> quotedValue(std::string_view line, std::string_view name) {
  // The leading space makes the name match whole: "name" is not found inside "nickname".
  const std::string key = " " + std::string(name) + "=\"";
  const auto start = line.find(key);
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(start + key.size());
  const auto close = rest.find('"');
  if (close == std::string_view::npos) return std::nullopt;
  return rest.substr(0, close);
}

}  // namespace

bool isBluetoothAddress(std::string_view text) {
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Positions 2, 5, 8, 11 and 14 must be colons, the other twelve hex digits of either case.
    if (i % 3 == 2 ? c != ':' : std::isxdigit(c) == 0) return false;
  }
  return true;
}

std::optional<SystemPrinterQueue> systemPrinterQueue(PrinterProfile profile,
                                                     const PrinterDevice& device) {
  if (!isBluetoothAddress(device.id)) return std::nullopt;
  return SystemPrinterQueue{queueName(profile, device), deviceUri(profile, device.id),
                            std::string(profile.id())};
}

// The state file opens each printer with a line of its own that carries the printer's name and
// device URI as quoted values:
//   <Printer did="..." driver="..." id="1" name="Kitchen labels" uri="pellora-bt://...">
std::optional<std::string> queueInState(std::string_view state, std::string_view deviceUri) {
  constexpr std::string_view kOpen = "<Printer ";
  while (!state.empty()) {
    const auto end = state.find('\n');
    const std::string_view line =
        trimmed(state.substr(0, end == std::string_view::npos ? state.size() : end));
    // Each pass drops at least one character, a blank line its newline, so the loop ends.
    state.remove_prefix(end == std::string_view::npos ? state.size() : end + 1);
    if (!line.starts_with(kOpen) || !line.ends_with('>')) continue;
    const std::string_view values = line.substr(0, line.size() - 1);
    // A printer without a uri value never matches; one that matches but has no name is passed over
    // and the search goes on.
    if (quotedValue(values, "uri") == deviceUri) {
      if (auto name = quotedValue(values, "name")) return std::string(*name);
    }
  }
  return std::nullopt;
}

}  // namespace pellora
