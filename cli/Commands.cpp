#include "Commands.h"

#include <array>

#include "ImportCommand.h"
#include "TextSourceOptions.h"
#include "Verbs.h"

#ifndef XLIMPORT_VERSION
#error "XLIMPORT_VERSION is set by the build"
#endif

namespace xlimport::cli {

namespace {

using cmdline::TOption;

constexpr TOption kDumpOptions[] = {
    {"--sheet", "N|NAME|all",
     "the sheet by 1-based number or by name; all: every sheet, csv and tsv each after a line \"# sheet N: "
     "NAME\" (default: jsonl every sheet, csv and tsv the active sheet)"},
    {"--format", "jsonl|csv|tsv",
     "jsonl (the default): one JSON object per sheet and per stored cell, the exact form meant for scripts; "
     "csv, tsv: each cell's text, dates and times of date-formatted cells in ISO 8601 form, numbers in the "
     "shortest form that reads back as the same value",
     0, 0, "jsonl|csv|tsv"},
    {"--displayed", "",
     "with csv or tsv: each cell's text as the spreadsheet shows it, its number format applied (1234 formatted "
     "00000 as 01234, 45351 formatted dd.mm.yyyy as 29.02.2024)"},
    kInputFormatOption,
    kDelimiterOption,
    kEncodingOption,
};

constexpr TOption kSheetsOptions[] = {kInputFormatOption, kDelimiterOption, kEncodingOption};

constexpr cmdline::TCommand kSheetsCommand{
    "sheets",
    "FILE",
    "workbook file",
    "Prints one tab-separated line per sheet of FILE: its number (from 1), name, row count and \"*\" for the "
    "active sheet.",
    kSheetsOptions,
    "Exit status: 0 done, 1 failed, 2 wrong usage."};

constexpr cmdline::TCommand kDumpCommand{
    "dump",          "FILE",
    "workbook file", "Prints the stored cells of one or all sheets of FILE.",
    kDumpOptions,    "Exit status: 0 done, 1 failed, 2 wrong usage."};

}  // namespace

std::span<const TVerb> Verbs() {
  static const std::array<TVerb, 3> verbs{{
      {kSheetsCommand, RunSheets},
      {kDumpCommand, RunDump},
      {ImportCommandLine(), RunImportCommand},
  }};
  return verbs;
}

const cmdline::TCommand& SheetsCommandLine() {
  return kSheetsCommand;
}
const cmdline::TCommand& DumpCommandLine() {
  return kDumpCommand;
}

std::string ProgramManPage() {
  std::vector<const cmdline::TCommand*> commands;
  for (const TVerb& verb : Verbs()) commands.push_back(&verb.Command);
  return cmdline::ManPage({
      "xlimport",
      XLIMPORT_VERSION,
      "copy the rows of a worksheet of an Excel workbook into a database table",
      "xlimport reads .xls and .xlsx workbooks and delimited text files (.csv, .tsv, .txt; one sheet of text "
      "cells, named after the file). import copies the rows of one worksheet into a table of an "
      "SQLite, MySQL/MariaDB, PostgreSQL, SQL Server or Oracle database; sheets lists a workbook's sheets; "
      "dump prints their cells. The window xlimport-gui does the import with a preview and a column mapping, "
      "and saves the mapping for import --mapping.\n"
      "Messages go to standard error; an import's log lines go to standard output.",
      commands,
  });
}

}  // namespace xlimport::cli
