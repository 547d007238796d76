/*
 * Turns the arguments of render, encode and print into a BatchOptions. readBatchOptions() takes
 * the command's grammar, lets readCommandLine() split the arguments, applies the options one by
 * one in their order, and only then checks what the command requires. The lookup helpers give an
 * empty optional for a value they do not accept, and apply() makes the error text from it. A
 * returned text means failure, and the BatchOptions may then be half filled.
 */
#include "cli/batch_options.h"

#include <charconv>
#include <cstdint>
#include <map>

#include "app/core/label_size.h"
#include "cli/command_line.h"
#include "cli/printer_route.h"

namespace pellora::cli {

namespace {

// The short names come first, then the exact name() of a size; both comparisons heed case.
std::optional<LabelSize> sizeNamed(const std::string& text) {
  static const std::map<std::string, LabelSize> kShort{{"100x150", LabelSize::mm100x150},
                                                       {"4x6", LabelSize::in4x6},
                                                       {"100x100", LabelSize::mm100x100},
                                                       {"50x30", LabelSize::mm50x30}};
  if (const auto found = kShort.find(text); found != kShort.end()) return found->second;
  for (const auto& size : LabelSize::all()) {
    if (size.name() == text) return size;
  }
  return std::nullopt;
}

// A number of copies from 1 to 99, written as plain digits.
std::optional<int> copiesIn(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  int copies = 0;
  const char* end = text->data() + text->size();
  // The number must reach the end of the text: "12a" stops at the a. An empty text, or a number
  // too large for int, leaves copies at 0, which the range check refuses. "07" is taken as 7.
  if (std::from_chars(text->data(), end, copies).ptr != end || copies < 1 || copies > 99) {
    return std::nullopt;
  }
  return copies;
}

Grammar grammarOf(BatchCommand command) {
  // Common to the three commands. As "--" ends the options and the number of files has no
  // practical limit, an unexpected argument can only be an unknown one starting with "--".
  Grammar grammar{
      {{"--model", true}, {"--size", true}, {"--no-trim"}, {"--dither"}}, true, SIZE_MAX};
  switch (command) {
    case BatchCommand::render:
      grammar.options.push_back({"--out", true});
      break;
    case BatchCommand::encode:
      grammar.options.push_back({"--segmented"});
      grammar.options.push_back({"--out", true});
      break;
    case BatchCommand::print:
      grammar.options.push_back({"--copies", true});
      grammar.options.push_back({"--printer", true});
      grammar.options.push_back({"--printed", true});
      break;
  }
  return grammar;
}

// Applies one option; gives the error text when its value is wrong or missing.
std::optional<std::string> apply(const CommandLine::Option& option, BatchOptions& options) {
  const std::optional<std::string>& value = option.value;
  if (option.name == "--model") {
    const auto profile = value ? modelWithId(*value) : std::nullopt;
    if (!profile) return "unknown model: " + value.value_or("(none)");
    // copyWith() is given just the field to change, so options applied earlier keep their effect,
    // and of a repeated option the last value counts.
    options.settings = options.settings.copyWith({.profile = *profile});
  } else if (option.name == "--size") {
    const auto size = value ? sizeNamed(*value) : std::nullopt;
    if (!size) return "unknown label size: " + value.value_or("(none)");
    options.settings = options.settings.copyWith({.size = *size});
  } else if (option.name == "--no-trim") {
    options.settings = options.settings.copyWith({.trim = false});
  } else if (option.name == "--dither") {
    options.settings = options.settings.copyWith({.dither = true});
  } else if (option.name == "--segmented") {
    options.segmented = true;
  } else if (option.name == "--out") {
    if (!value) return std::string("--out needs a folder");
    options.out = *value;
  } else if (option.name == "--copies") {
    const auto copies = copiesIn(value);
    if (!copies) return std::string("--copies needs a number from 1 to 99");
    options.copies = *copies;
  } else if (option.name == "--printer") {
    if (!value || value->empty()) return std::string("--printer needs an address");
    options.printer = *value;
  } else if (option.name == "--printed") {
    if (!value) return std::string("--printed needs a folder");
    options.printed = *value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PrinterProfile> modelWithId(std::string_view id) {
  for (const auto& profile : PrinterProfile::all()) {
    if (profile.id() == id) return profile;
  }
  return std::nullopt;
}

std::optional<std::string> readBatchOptions(const std::vector<std::string>& args,
                                            BatchCommand command, BatchOptions& options) {
  const CommandLine read = readCommandLine(args, grammarOf(command));
  // The first wrong use in the order of the arguments is the one told.
  for (const CommandLine::Option& option : read.options) {
    if (auto error = apply(option, options)) return error;
  }
  // Reading stopped at this argument, so the options checked above all stood before it.
  if (read.unexpected) return "unknown option: " + *read.unexpected;
  options.files.assign(read.positionals.begin(), read.positionals.end());
  const bool print = command == BatchCommand::print;
  if (print && options.printer.empty()) return std::string("--printer ADDRESS is required");
  // An empty value for --out also ends here, as the path stays empty.
  if (!print && options.out.empty()) return std::string("--out DIR is required");
  // Only print's grammar has --printed, so for the other commands the path is empty and this check
  // passes.
  if (!options.printed.empty() && !virtualPrinterOptions(options.printer)) {
    return std::string("--printed needs a virtual printer");
  }
  if (options.files.empty()) return std::string("no files given");
  return std::nullopt;
}

}  // namespace pellora::cli
