#include "OptionTable.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Exceptions.h"

namespace xlimport::cmdline {

namespace {

constexpr std::size_t kHelpWidth = 100;
constexpr std::string_view kHelpOption = "--help";

const TOption* Find(const TCommand& command, std::string_view name) {
  for (const TOption& option : command.Options)
    if (option.Name == name) return &option;
  return nullptr;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

// "a", "a or b", "a, b or c".
std::string Alternatives(std::string_view choices) {
  const auto parts = Split(choices, '|');
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += i + 1 == parts.size() ? " or " : ", ";
    text += parts[i];
  }
  return text;
}

bool ParseWhole(std::string_view text, long long low, long long high, long long& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty() && value >= low && value <= high;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Checks the value against the option's range or choices; a choice is taken in any case and given back in
// the table's spelling.
void CheckValue(const TOption& option, std::string& value) {
  const std::string name(option.Name);
  if (option.Low < option.High) {
    long long number = 0;
    if (!ParseWhole(value, option.Low, option.High, number))
      throw EUsageError(name + " needs a whole number from " + std::to_string(option.Low) + " to " +
                        std::to_string(option.High));
  } else if (!option.Choices.empty()) {
    for (std::string_view choice : Split(option.Choices, '|')) {
      if (EqualsIgnoringCase(choice, value)) {
        value = choice;
        return;
      }
    }
    throw EUsageError(name + " needs " + Alternatives(option.Choices) +
                      (value.empty() ? std::string() : ", not \"" + tabulix::QuoteFileText(value) + "\""));
  }
}

// The option's words in a synopsis: "--sheet N|NAME".
std::string OptionWords(const TOption& option) {
  std::string words(option.Name);
  if (!option.Value.empty()) {
    words += ' ';
    words += option.Value;
  }
  return words;
}

// Words laid out in lines of at most width columns; continuation lines start with indent.
std::string Wrap(const std::vector<std::string>& words, std::size_t width, std::size_t firstColumn,
                 const std::string& indent) {
  std::string text;
  std::size_t column = firstColumn;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0 && column + 1 + words[i].size() > width) {
      text += '\n';
      text += indent;
      column = indent.size();
    } else if (i > 0) {
      text += ' ';
      ++column;
    }
    text += words[i];
    column += words[i].size();
  }
  return text;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view word : Split(text, ' '))
    if (!word.empty()) words.emplace_back(word);
  return words;
}

std::string Paragraph(std::string_view text, std::size_t indent) {
  const std::string pad(indent, ' ');
  return pad + Wrap(Words(text), kHelpWidth, indent, pad) + "\n";
}

std::string_view g_invoked;

}  // namespace

const std::string* TParsedArguments::Text(std::string_view name) const {
  for (auto it = given_.rbegin(); it != given_.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

std::vector<std::string> TParsedArguments::Texts(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [given, value] : given_)
    if (given == name) values.push_back(value);
  return values;
}

long long TParsedArguments::Number(std::string_view name, long long fallback) const {
  const std::string* text = Text(name);
  long long value = 0;
  if (!text || !ParseWhole(*text, LLONG_MIN, LLONG_MAX, value)) return fallback;
  return value;
}

TParsedArguments ParseArguments(const TCommand& command, std::span<const std::string> args) {
  TParsedArguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool looksLikeOption = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!looksLikeOption) {
      if (!parsed.Operands.empty())
        throw EUsageError("more than one " + std::string(command.Operand) + " given");
      parsed.Operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == kHelpOption) {
      parsed.HelpWanted = true;
      continue;
    }
    const auto equals = arg.find('=');
    const std::string_view name = std::string_view(arg).substr(0, equals);
    const TOption* option = Find(command, name);
    if (!option) throw EUsageError("unknown option " + tabulix::QuoteFileText(name));
    if (!option->Refusal.empty()) throw EUsageError(std::string(option->Refusal));
    std::string value;
    if (option->Value.empty()) {
      if (equals != std::string::npos) throw EUsageError(std::string(name) + " takes no value");
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else if (option->Low < option->High || !option->Choices.empty()) {
      CheckValue(*option, value);  // the message says what the value must be
    } else {
      throw EUsageError(std::string(name) + " needs a value");
    }
    if (!option->Value.empty()) CheckValue(*option, value);
    parsed.Add(option->Name, std::move(value));
  }
  return parsed;
}

std::string Synopsis(const TCommand& command) {
  const std::string head = "usage: xlimport " + std::string(command.Verb);
  std::vector<std::string> words = Words(command.Operands);
  for (const TOption& option : command.Options) {
    if (!option.Refusal.empty()) continue;
    const std::string optionWords = OptionWords(option);
    if (command.Operands.find(optionWords) == std::string_view::npos)
      words.push_back("[" + optionWords + "]");
  }
  const std::string indent(head.size() + 1, ' ');
  return head + " " + Wrap(words, kHelpWidth, head.size() + 1, indent) + "\n";
}

std::string HelpText(const TCommand& command) {
  std::string text = Synopsis(command) + Paragraph(command.Summary, 0);
  std::size_t column = 0;
  for (const TOption& option : command.Options) column = std::max(column, OptionWords(option).size());
  column = std::max(column, std::string("-h, --help").size()) + 4;
  auto addOption = [&](const std::string& words, std::string_view help) {
    std::string line = "  " + words;
    line.resize(column, ' ');
    text += line + Wrap(Words(help), kHelpWidth, column, std::string(column, ' ')) + "\n";
  };
  for (const TOption& option : command.Options)
    if (option.Refusal.empty()) addOption(OptionWords(option), option.Help);
  addOption("-h, --help", "print this help and exit");
  for (std::string_view note : Split(command.Notes, '\n'))
    if (!note.empty()) text += Paragraph(note, 0);
  return text;
}

void SetInvokedProgram(std::string_view argv0) {
  g_invoked = argv0;
}

std::string InvokedProgram() {
  const std::string invoked(g_invoked);
  if (invoked.empty() || invoked.find('/') == std::string::npos)
    return invoked.empty() ? "xlimport" : invoked;
  // Started by path: the short name serves when PATH finds this very program under it.
  const std::string name = std::filesystem::path(invoked).filename().string();
  std::error_code error;
  const auto self = std::filesystem::canonical(invoked, error);
  if (const char* path = std::getenv("PATH"); path && !error) {
    for (std::string_view folder : Split(path, ':')) {
      if (folder.empty()) continue;
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ignored;
      if (access(candidate.c_str(), X_OK) != 0) continue;
      return std::filesystem::canonical(candidate, ignored) == self ? name : invoked;
    }
  }
  return invoked;
}

}  // namespace xlimport::cmdline
