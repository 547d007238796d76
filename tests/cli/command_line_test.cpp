// Reading a command's arguments in the tool's grammar: the order of the options, "--", values
// taken as they come, what is unexpected, and bytes that are no text.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pellora::cli {

// How a failing expectation shows an option.
void PrintTo(const CommandLine::Option& option, std::ostream* out) {
  *out << option.name << '=' << option.value.value_or("(none)");
}

namespace {

using Option = CommandLine::Option;

// As render reads its arguments: "--" ends the options, files without limit.
const Grammar kFiles{{{"--model", true}, {"--out", true}, {"--dither"}}, true, SIZE_MAX};
// As pair reads them: one address, "--" ends nothing.
const Grammar kAddress{{{"--pin", true}}, false, 1};

struct Case {
  const char* what;
  const Grammar& grammar;
  std::vector<std::string> args;
  std::vector<Option> options;
  std::vector<std::string> positionals;
  std::optional<std::string> unexpected;
};

const Case kCases[] = {
    {"options in their order, files between them",
     kFiles,
     {"render", "--out", "o", "a.pdf", "--dither", "--model", "m", "b.png"},
     {{"--out", "o"}, {"--dither", std::nullopt}, {"--model", "m"}},
     {"a.pdf", "b.png"},
     std::nullopt},
    {"an option given twice is there twice",
     kFiles,
     {"render", "--model", "a", "--model", "b"},
     {{"--model", "a"}, {"--model", "b"}},
     {},
     std::nullopt},
    {"the value is the next argument, whatever it looks like",
     kFiles,
     {"render", "--out", "--dither", "--model", "--"},
     {{"--out", "--dither"}, {"--model", "--"}},
     {},
     std::nullopt},
    {"-- ends the options",
     kFiles,
     {"render", "--dither", "--", "--model", "-x", "--"},
     {{"--dither", std::nullopt}},
     {"--model", "-x", "--"},
     std::nullopt},
    {"one dash is a file",
     kFiles,
     {"render", "-x", "-", "-h"},
     {},
     {"-x", "-", "-h"},
     std::nullopt},
    {"an option without its value ends the reading",
     kFiles,
     {"render", "a", "--dither", "--model"},
     {{"--dither", std::nullopt}, {"--model", std::nullopt}},
     {"a"},
     std::nullopt},
    {"--name=value is unknown, and nothing after it is read",
     kFiles,
     {"render", "a", "--dither", "--model=m", "b", "--out", "o"},
     {{"--dither", std::nullopt}},
     {"a"},
     "--model=m"},
    {"an unknown option", kFiles, {"render", "--help", "a"}, {}, {}, "--help"},
    {"one positional, then unexpected",
     kAddress,
     {"pair", "a", "--pin", "1", "b", "--pin", "2"},
     {{"--pin", "1"}},
     {"a"},
     "b"},
    {"-- where it ends nothing", kAddress, {"pair", "--", "a"}, {}, {}, "--"},
    {"an address with one dash", kAddress, {"pair", "-a"}, {}, {"-a"}, std::nullopt},
    {"no arguments", kAddress, {"pair"}, {}, {}, std::nullopt},
};

TEST(CommandLine, ReadsInTheToolsGrammar) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const CommandLine read = readCommandLine(c.args, c.grammar);
    EXPECT_EQ(read.options, c.options);
    EXPECT_EQ(read.positionals, c.positionals);
    EXPECT_EQ(read.unexpected, c.unexpected);
  }
}

TEST(CommandLine, GivesEveryByteBackAsGiven) {
  // Not UTF-8: a file name from another locale, a lone continuation byte, a NUL-free control.
  const std::string folder = "out-\xff\xfe-\xc3\xa9";
  const std::string file = "\x80\x01label.png";
  const CommandLine read = readCommandLine({"render", "--out", folder, file, "--", file}, kFiles);
  ASSERT_EQ(read.options.size(), 1u);
  EXPECT_EQ(read.options[0].value, folder);
  EXPECT_EQ(read.positionals, (std::vector<std::string>{file, file}));
}

}  // namespace
}  // namespace pellora::cli
