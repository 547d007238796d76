#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::cli {

// How a command reads its arguments.
struct Grammar {
  // An option: "--name" alone, or followed by its value as the next argument.
  struct Option {
    std::string_view name;
    bool takesValue = false;
  };
  std::vector<Option> options{};
  // Whether "--" ends the options, making every later argument positional.
  bool doubleDashEndsOptions = false;
  // How many positional arguments (files, an address) the command takes; one more is
  // unexpected.
  std::size_t maxPositionals = 0;
};

// A command's arguments as read.
struct CommandLine {
  struct Option {
    std::string name;
    // Missing only for an option that came last without its value.
    std::optional<std::string> value;
    bool operator==(const Option&) const = default;
  };
  // The options given, in their order; an option given twice is there twice.
  std::vector<Option> options;
  std::vector<std::string> positionals;
  // The first argument the grammar does not allow (an unknown "--word", "--name=value", "--"
  // where it ends nothing, a positional too many). Reading stops there: nothing after it is in
  // `options` or `positionals`.
  std::optional<std::string> unexpected;
};

// Reads `args` (args[0]: the command's name) with QCommandLineParser, in this tool's grammar,
// which scripts rely on and which differs from the parser's own: an option is exactly "--name"
// and its value is always the next argument ("--name=value" is unknown); a word with one dash
// ("-x") is positional, as is "-"; an option without its value ends the reading, and the
// command decides what that means. Every byte of an argument comes back as given, whatever the
// locale.
CommandLine readCommandLine(const std::vector<std::string>& args, const Grammar& grammar);

}  // namespace pellora::cli
