#include "cli/command_line.h"

#include <QCommandLineParser>
#include <QStringList>
#include <algorithm>
#include <map>
#include <stdexcept>

namespace pellora::cli {

namespace {

// Arguments are bytes, not text: carried through the parser one byte per character, so that a
// file name that is not valid in the locale's encoding comes back unchanged.
QString carried(std::string_view bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string uncarried(const QString& text) {
  return text.toLatin1().toStdString();
}

const Grammar::Option* optionNamed(const Grammar& grammar, std::string_view argument) {
  const auto found =
      std::find_if(grammar.options.begin(), grammar.options.end(),
                   [argument](const auto& option) { return option.name == argument; });
  return found == grammar.options.end() ? nullptr : &*found;
}

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& args, const Grammar& grammar) {
  CommandLine read;
  // The parser is given the options up to the first argument the grammar does not allow, each
  // with its value, and the positional arguments after a "--" of its own, where it cannot take
  // "-x" for an option.
  QStringList forParser{carried(args.empty() ? std::string_view() : args.front())};
  std::vector<std::string> positionals;
  std::optional<std::string> withoutValue;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (grammar.doubleDashEndsOptions && argument == "--") {
      positionals.insert(positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         args.end());
      break;
    }
    if (const Grammar::Option* option = optionNamed(grammar, argument)) {
      if (option->takesValue && i + 1 >= args.size()) {
        withoutValue = argument;
        break;
      }
      forParser << carried(argument);
      if (option->takesValue) forParser << carried(args[++i]);
      continue;
    }
    if (argument.starts_with("--") || positionals.size() == grammar.maxPositionals) {
      read.unexpected = argument;
      break;
    }
    positionals.push_back(argument);
  }
  forParser << QStringLiteral("--");
  for (const std::string& positional : positionals) forParser << carried(positional);

  QCommandLineParser parser;
  for (const Grammar::Option& option : grammar.options) {
    const QString name = carried(option.name.substr(2));
    parser.addOption(option.takesValue ? QCommandLineOption(name, {}, QStringLiteral("value"))
                                       : QCommandLineOption(name));
  }
  if (!parser.parse(forParser)) {
    // Only options of the grammar are given, each with its value.
    throw std::logic_error("command line: " + uncarried(parser.errorText()));
  }
  std::map<QString, qsizetype> taken;
  for (const QString& name : parser.optionNames()) {
    CommandLine::Option option{"--" + uncarried(name), std::nullopt};
    const QStringList values = parser.values(name);
    if (!values.isEmpty()) option.value = uncarried(values.at(taken[name]++));
    read.options.push_back(std::move(option));
  }
  if (withoutValue) read.options.push_back({*withoutValue, std::nullopt});
  for (const QString& positional : parser.positionalArguments()) {
    read.positionals.push_back(uncarried(positional));
  }
  return read;
}

}  // namespace pellora::cli
