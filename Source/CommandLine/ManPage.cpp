// The manual page from the same tables as the --help texts.
#include "OptionTable.h"

namespace xlimport::cmdline {

namespace {

// Text for roff: backslashes and hyphens escaped, no line starting with a control character.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

void AddParagraphs(std::string& page, std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) page += ".PP\n" + Roff(line) + "\n";
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::string ManPage(const TProgram& program) {
  const std::string upper = [&] {
    std::string name(program.Name);
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return name;
  }();
  std::string page = ".TH " + upper + " 1 \"\" \"" + Roff(program.Name) + " " + Roff(program.Version) +
                     "\" \"User Commands\"\n";
  page += ".SH NAME\n" + Roff(program.Name) + " \\- " + Roff(program.Summary) + "\n";
  page += ".SH SYNOPSIS\n";
  for (const TCommand* command : program.Commands) {
    page += ".B " + Roff(program.Name) + " " + Roff(command->Verb) + "\n";
    page += Roff(command->Operands) + " [options]\n.br\n";
  }
  page += ".B " + Roff(program.Name) + "\n\\-\\-help | \\-\\-version\n";
  page += ".SH DESCRIPTION\n";
  AddParagraphs(page, program.Description);
  page += ".SH COMMANDS\n";
  for (const TCommand* command : program.Commands) {
    page +=
        ".SS \"" + Roff(program.Name) + " " + Roff(command->Verb) + " " + Roff(command->Operands) + "\"\n";
    AddParagraphs(page, command->Summary);
    for (const TOption& option : command->Options) {
      if (!option.Refusal.empty()) continue;
      if (option.Value.empty()) {
        page += ".TP\n.B ";
        page += Roff(option.Name);
      } else {
        page += ".TP\n.BI \"";
        page += Roff(option.Name);
        page += " \" \"";
        page += Roff(option.Value);
        page += '"';
      }
      page += '\n';
      page += Roff(option.Help);
      page += '\n';
    }
    page += ".TP\n.B \\-h, \\-\\-help\nprint this command's help and exit\n";
    AddParagraphs(page, command->Notes);
  }
  page += ".SH OPTIONS\n.TP\n.B \\-\\-help\nlist the commands and exit\n";
  page += ".TP\n.B \\-\\-version\nprint the version and exit\n";
  return page;
}

}  // namespace xlimport::cmdline
