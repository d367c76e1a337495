/*
 * Checks how a table of options turns command words into parsed arguments, and how the same table
 * gives the synopsis and the help text. The parsing tests go through Parse, which hands its words
 * to ParseArguments with one small command whose table holds a free text, a ranged number, a
 * choice, a switch and a refused option, so a change to that table also changes the messages and
 * help lines expected below. The manual page tests leave this command aside: they read the page at
 * XLIMPORT_MAN_PAGE and compare it with the program's real verbs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "OptionTable.h"

using namespace xlimport::cmdline;

namespace {

// After the help text come the lower and upper bound of a number, then the choices separated by a
// bar, then a refusal. The refusal doubles as the error message when the option is given.
constexpr TOption kOptions[] = {
    {"--name", "N", "a text"},
    {"--count", "C", "a number", 1, 10},
    {"--mode", "a|b", "one of two", 0, 0, "Alpha|Beta"},
    {"--flag", "", "a switch"},
    {"--secret", "", "", 0, 0, {}, "never on the command line"},
};
constexpr TCommand kCommand{"try", "FILE", "input file", "Tries things.", kOptions, "Exit status: 0."};

TParsedArguments Parse(std::vector<std::string> args) {
  return ParseArguments(kCommand, args);
}

}  // namespace

TEST(OptionTable, ReadsValuesSwitchesAndOperands) {
  // The word -x follows --name and is taken as its value, which leaves in.xls as the one operand.
  // The joined form --count=3 is read beside the separated form of the other options.
  const TParsedArguments parsed = Parse({"--name", "-x", "in.xls", "--count=3", "--flag", "--mode", "beta"});
  EXPECT_EQ(parsed.Operands, std::vector<std::string>{"in.xls"});
  EXPECT_EQ(*parsed.Text("--name"), "-x");  // a value is the next word, whatever it starts with
  EXPECT_EQ(parsed.Number("--count", 0), 3);
  EXPECT_EQ(*parsed.Text("--mode"), "Beta");  // a choice in any case, given back in the table's spelling
  EXPECT_TRUE(parsed.Has("--flag"));
  EXPECT_FALSE(parsed.Has("--secret"));
  EXPECT_FALSE(parsed.HelpWanted);
  EXPECT_EQ(Parse({"--count", "2", "--count", "4"}).Number("--count", 0), 4);  // the last one given wins
  // A bare -- ends the options, so the --flag after it is an operand. A lone - is an operand too.
  EXPECT_EQ(Parse({"--", "--flag"}).Operands, std::vector<std::string>{"--flag"});
  EXPECT_EQ(Parse({"-"}).Operands, std::vector<std::string>{"-"});
  EXPECT_TRUE(Parse({"in.xls", "-h"}).HelpWanted);
}

TEST(OptionTable, WrongUseSaysWhatWasExpected) {
  // The label of a failure is args[0], so each case needs at least one word. The numbers 0 and 11
  // lie just outside 1 to 10, and 3x must be refused as a whole rather than read as 3.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--bogus=1"}, "unknown option --bogus"},
      {{"--name"}, "--name needs a value"},
      {{"--count", "0"}, "--count needs a whole number from 1 to 10"},
      {{"--count", "11"}, "--count needs a whole number from 1 to 10"},
      {{"--count", "3x"}, "--count needs a whole number from 1 to 10"},
      {{"--count"}, "--count needs a whole number from 1 to 10"},
      {{"--mode", "gamma"}, "--mode needs Alpha or Beta, not \"gamma\""},
      {{"--flag=yes"}, "--flag takes no value"},
      {{"--secret"}, "never on the command line"},
      {{"a.xls", "b.xls"}, "more than one input file given"},
  };
  for (const auto& [args, message] : cases) {
    try {
      Parse(args);
      ADD_FAILURE() << args[0] << ": no error";
    } catch (const EUsageError& e) {
      EXPECT_EQ(e.what(), message) << args[0];
    }
  }
}

TEST(OptionTable, HelpAndSynopsisShowEveryOptionButTheRefusedOne) {
  const std::string help = HelpText(kCommand);
  EXPECT_EQ(Synopsis(kCommand), "usage: xlimport try FILE [--name N] [--count C] [--mode a|b] [--flag]\n");
  for (const char* expected : {"Tries things.\n", "  --name N    a text\n", "  --flag      a switch\n",
                               "  -h, --help  print this help and exit\n", "Exit status: 0.\n"})
    EXPECT_NE(help.find(expected), std::string::npos) << expected << "\n" << help;
  EXPECT_EQ(help.find("--secret"), std::string::npos);
}

TEST(OptionTable, LongHelpIsWrappedUnderItsOption) {
  // Four words of 30 letters and three blanks make 123 characters, too long for the 100 allowed
  // per line, so at least one break is forced.
  const std::string words(30, 'w');
  const std::string longHelp = words + " " + words + " " + words + " " + words;
  const TOption options[] = {{"--long", "", longHelp}};
  const TCommand command{"try", "FILE", "input file", "Tries.", options};
  std::istringstream lines(HelpText(command));
  std::string line;
  int continuations = 0;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 100u) << line;
    // The column is two blanks, the ten characters of "-h, --help" and two more blanks. The
    // option's first line does not count, as it starts with the name.
    if (line.starts_with(std::string(14, ' ') + words)) ++continuations;  // under the help column
  }
  EXPECT_GE(continuations, 1);
}

// The installed manual page is made from the same tables as every verb's --help.
TEST(ManPage, HoldsEveryOptionOfEveryVerb) {
  // A page that cannot be opened gives an empty text, which fails at the .TH check at the latest.
  std::ifstream file(XLIMPORT_MAN_PAGE);
  std::stringstream page;
  page << file.rdbuf();
  const std::string text = page.str();
  ASSERT_EQ(text, xlimport::cli::ProgramManPage());
  EXPECT_TRUE(text.starts_with(".TH XLIMPORT 1 "));
  // The page writes each hyphen as \-, so names and help texts are turned the same way before the
  // search: --name becomes \-\-name.
  auto roff = [](std::string_view words) {
    std::string escaped;
    for (char c : words) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return escaped;
  };
  for (const xlimport::cli::TVerb& verb : xlimport::cli::Verbs()) {
    EXPECT_NE(text.find(".SS \"xlimport " + std::string(verb.Command.Verb)), std::string::npos);
    for (const TOption& option : verb.Command.Options) {
      if (!option.Refusal.empty()) continue;
      // An option without a value is looked for after .B, one with a value after .BI and an
      // opening quote.
      EXPECT_NE(text.find(".B" + std::string(option.Value.empty() ? " " : "I \"") + roff(option.Name)),
                std::string::npos)
          << option.Name;
      EXPECT_NE(text.find(roff(option.Help)), std::string::npos) << option.Name;
    }
  }
}

TEST(ManPage, FormatsWithoutWarnings) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
  // With -z groff prints no formatted page, and 2>&1 sends its warnings into the pipe, so any
  // output at all is a complaint.
  const std::string command = "groff -man -ww -z " + std::string(XLIMPORT_MAN_PAGE) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(output, "");
}
