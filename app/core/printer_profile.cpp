/*
 * Keeps the fixed facts of the three printer models in one table and decides which Bluetooth names
 * belong to each model. A PrinterProfile carries just a row number, so its getters are lookups
 * into kProfiles. Matching first raises the name with upperCaseForMatching, then applies a plain
 * search for the Low Energy model, or two exclusions and an anchored pattern for the classic ones.
 * The tables are constants, and the patterns are compiled once, on first use.
 */
#include "app/core/printer_profile.h"

#include <regex>
#include <string>

namespace pellora {

namespace {

// The UUIDs must stay in lower case and the marker in upper case, because the code that compares
// them changes the case of the device's text alone. The pacing comes to 8 ms for a full write of
// 180 bytes.
constexpr LowEnergyFacts kMunbynLink{
    .service = "49535343-fe7d-4ae5-8fa9-9fafd205e455",
    .characteristic = "49535343-8841-43f4-a8d4-ecbe34729bb3",
    .mtuAskedFor = 185,
    .mtuFallback = 23,
    .chunkCeiling = 180,
    .smallChunkMarker = "_LE",
    .smallChunkCeiling = 120,
    .pacingBytes = 180,
    .pacingTime = std::chrono::microseconds(8000),
};

// Serial-number prefixes of the framed printers that take segmented rasters.
constexpr std::array<std::string_view, 20> kSegmentedSerials{
    "Q232", "Q233", "Q234", "Q235", "Q236", "Q237", "Q238", "Q239", "Q240", "Q241",
    "Q242", "Q332", "Q353", "Q321", "Q322", "Q354", "Q318", "Q101", "Q184", "Q185"};

struct ProfileFacts {
  std::string_view id;
  std::string_view label;
  int printDots;
  bool classic;
  const char* namePattern;  // nullptr: the Low Energy rule, a plain "contains"
  std::string_view typicalName;
  const LowEnergyFacts* lowEnergy;
  bool alwaysSegmented;
};

// Row order must follow the index given to each PrinterProfile constant in the header. Patterns
// are in upper case because they meet an upper-cased name. After the model number they want the
// end or a separator, so PM-241-BT and PM241_7 match while PM-2410 does not.
constexpr std::array<ProfileFacts, 3> kProfiles{{
    {"munbyn-itpp130b", "MUNBYN ITPP130B", 864, false, nullptr, "ITPP130B", &kMunbynLink, false},
    {"phomemo-pm241bt", "Phomemo PM-241-BT", 816, true,
     "^(?:PM[-_ ]?241(?:[-_ ]?BT)?(?:$|[-_ ])|QR380A-)", "PM-241-BT", nullptr, false},
    {"phomemo-d520bt", "Phomemo D520-BT", 816, true, "^(?:D520(?:[-_ ]?BT)?(?:$|[-_ ])|D52[-_])",
     "D520-BT", nullptr, true},
}};

constexpr std::array<PrinterProfile, 3> kAll{PrinterProfile::munbyn, PrinterProfile::phomemo241,
                                             PrinterProfile::phomemo520};

// Lower-case code points whose full upper case contains ASCII letters, with that upper case
// in UTF-8.
struct SpecialUpper {
  char32_t codePoint;
  const char* upper;
};
constexpr SpecialUpper kSpecialUpper[] = {
    {0x00DF, "SS"},         // ß
    {0x0131, "I"},          // dotless i
    {0x017F, "S"},          // long s
    {0x0149, "\xCA\xBCN"},  // ŉ
    {0x01F0, "J\xCC\x8C"},  // ǰ
    {0x1E96, "H\xCC\xB1"},  // ẖ
    {0x1E97, "T\xCC\x88"},  // ẗ
    {0x1E98, "W\xCC\x8A"},  // ẘ
    {0x1E99, "Y\xCC\x8A"},  // ẙ
    {0x1E9A, "A\xCA\xBE"},  // ẚ
    {0xFB00, "FF"},         // ﬀ
    {0xFB01, "FI"},         // ﬁ
    {0xFB02, "FL"},         // ﬂ
    {0xFB03, "FFI"},        // ﬃ
    {0xFB04, "FFL"},        // ﬄ
    {0xFB05, "ST"},         // ﬅ
    {0xFB06, "ST"},         // ﬆ
};

// Decodes one UTF-8 sequence at `text[i]`; returns its length, or 0 when it is not valid.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 could start nothing but overlong forms, and leads from F5 up would pass U+10FFFF, so
  // both fall through to the refusal. For C3 9F the lead gives 3, and 3 << 6 | 0x1F makes 0xDF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u, minimum = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads the following bytes without a bounds check of its own.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (byte(i + k) & 0x3Fu);
  }
  // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), values past the end of Unicode,
  // and surrogates.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  codePoint = value;
  return length;
}

const std::regex& pattern(std::size_t index) {
  static const std::array<std::regex, 3> compiled = [] {
    std::array<std::regex, 3> result;
    for (std::size_t i = 0; i < kProfiles.size(); ++i) {
      // The row without a pattern keeps an empty regex; matches() returns before it would ask for
      // that one.
      if (kProfiles[i].namePattern != nullptr) result[i] = std::regex(kProfiles[i].namePattern);
    }
    return result;
  }();
  return compiled[index];
}

}  // namespace

std::span<const PrinterProfile> PrinterProfile::all() {
  return kAll;
}

std::string_view PrinterProfile::id() const {
  return kProfiles[index_].id;
}
std::string_view PrinterProfile::label() const {
  return kProfiles[index_].label;
}
int PrinterProfile::printDots() const {
  return kProfiles[index_].printDots;
}
bool PrinterProfile::classic() const {
  return kProfiles[index_].classic;
}
std::string_view PrinterProfile::typicalName() const {
  return kProfiles[index_].typicalName;
}
const LowEnergyFacts* PrinterProfile::lowEnergy() const {
  return kProfiles[index_].lowEnergy;
}
bool PrinterProfile::alwaysSegmented() const {
  return kProfiles[index_].alwaysSegmented;
}
std::span<const std::string_view> PrinterProfile::segmentedSerialPrefixes() const {
  if (!classic()) return {};
  return kSegmentedSerials;
}

std::string upperCaseForMatching(std::string_view utf8) {
  std::string upper;
  upper.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const char c = utf8[i];
    if (c >= 'a' && c <= 'z') {
      upper.push_back(static_cast<char>(c - 'a' + 'A'));
      ++i;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      upper.push_back(c);
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = decodeUtf8(utf8, i, codePoint);
    if (length == 0) {
      // Keeps one byte and tries again at the next, so a broken sequence cannot swallow valid
      // characters after it.
      upper.push_back(c);
      ++i;
      continue;
    }
    const char* special = nullptr;
    for (const auto& entry : kSpecialUpper) {
      if (entry.codePoint == codePoint) special = entry.upper;
    }
    if (special != nullptr) {
      // The result can differ in length from the input, so offsets do not carry over: U+0149 takes
      // two bytes and becomes three.
      upper.append(special);
    } else {
      upper.append(utf8.substr(i, length));
    }
    i += length;
  }
  return upper;
}

bool PrinterProfile::matches(std::string_view name) const {
  const std::string upper = upperCaseForMatching(name);
  if (!classic()) return upper.find("ITPP130B") != std::string::npos;
  // Both exclusions apply anywhere in the name and outrank the pattern: PM-241-BT PRO is refused
  // although the pattern alone would take it.
  if (upper.find("WF") != std::string::npos) return false;
  if (upper.find("PRO") != std::string::npos) return false;
  return std::regex_search(upper, pattern(index_), std::regex_constants::match_continuous);
}

}  // namespace pellora
