#pragma once

#include <string>
#include <string_view>

namespace pellora::cli {

// A field of a tab-separated output line: tab, newline, carriage return and backslash are
// written as \t, \n, \r and \\, so that every line has its fields whatever a name holds.
inline std::string tabField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace pellora::cli
