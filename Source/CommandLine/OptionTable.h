// One table per command-line verb describes its options; the parser, the verb's --help and the manual page
// are all made from it, so they cannot disagree.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xlimport::cmdline {

struct TOption {
  std::string_view Name;   // "--table"
  std::string_view Value;  // what follows it in the usage ("T"); empty for a switch
  std::string_view Help;   // one paragraph; wrapped to the terminal or the page
  // Low < High: the value must be a whole number from Low to High.
  long long Low = 0;
  long long High = 0;
  // "stop|skip": the value must be one of these.
  std::string_view Choices = {};
  // Non-empty: the option is refused with this text and left out of the help.
  std::string_view Refusal = {};
};

struct TCommand {
  std::string_view Verb;      // "import"
  std::string_view Operands;  // the synopsis before the options: "FILE --table T"
  std::string_view Operand;   // what one operand is, for messages: "workbook file"
  std::string_view Summary;   // one paragraph: what the verb does
  std::span<const TOption> Options;
  // Closing paragraphs (environment, exit status), one per line.
  std::string_view Notes = {};
};

// Wrong use of the command line: the process exits with status 2.
class EUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TParsedArguments {
 public:
  bool HelpWanted = false;
  std::vector<std::string> Operands;

  bool Has(std::string_view name) const { return Text(name) != nullptr; }
  // The value given last for the option (empty for a switch), or null when it was not given.
  const std::string* Text(std::string_view name) const;
  // Every value given for the option, in order (for options that may be repeated).
  std::vector<std::string> Texts(std::string_view name) const;
  // A number option's value (checked against its range by the parser), or the fallback.
  long long Number(std::string_view name, long long fallback) const;

  void Add(std::string_view name, std::string value) { given_.emplace_back(name, std::move(value)); }

 private:
  std::vector<std::pair<std::string_view, std::string>> given_;
};

// Reads args (the words after the verb) against the command's table: "--name value", "--name=value",
// "--" ends the options, "-" is an operand. At most one operand. Throws EUsageError.
TParsedArguments ParseArguments(const TCommand& command, std::span<const std::string> args);

// "usage: xlimport VERB OPERANDS [--opt V] ...", wrapped, with a final newline.
std::string Synopsis(const TCommand& command);
// The verb's --help: synopsis, summary, the options with their help, the notes.
std::string HelpText(const TCommand& command);

// The program's name as the user started it: "xlimport" when that is what runs from PATH, else the path
// given (so that a printed command can be run again as it stands). Set once by main.
void SetInvokedProgram(std::string_view argv0);
std::string InvokedProgram();

struct TProgram {
  std::string_view Name;     // "xlimport"
  std::string_view Version;  // "0.1"
  std::string_view Summary;  // one line, for NAME
  std::string_view Description;
  std::span<const TCommand* const> Commands;
};
// The program's manual page in roff (man(7)) form.
std::string ManPage(const TProgram& program);

}  // namespace xlimport::cmdline
