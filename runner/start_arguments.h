#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellora::runner {

// The longest argument looked at, in UTF-16 code units, as the system's conversion is limited.
inline constexpr std::size_t kMaxArgumentUnits = 32767;

// One argument as the application receives it: valid UTF-8 passes (up to kMaxArgumentUnits
// UTF-16 code units of it, cut at a whole character); anything that is not valid text becomes an
// empty string.
std::string startArgument(std::string_view raw);

// The program's arguments without the program path, each through startArgument.
std::vector<std::string> startArguments(int argc, const char* const* argv);

}  // namespace pellora::runner
