// The small file that lets an import that was cancelled or failed continue after the last row it handled: the
// workbook it read (path, size, modification time), the sheet, the target table and that row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace xlimport {

struct TResumeState {
  std::string Workbook;       // absolute path
  std::uintmax_t Size = 0;    // bytes
  std::int64_t Modified = 0;  // modification time, nanoseconds since 1970-01-01 UTC
  std::string Sheet;
  std::string Table;
  // The last worksheet row handled: it and every row of the range before it are committed or rejected.
  int LastRow = 0;
};

// The identity of the workbook file as it is now, with LastRow 0; nothing when the file cannot be read.
std::optional<TResumeState> DescribeImportSource(const std::string& workbook, const std::string& sheet,
                                                 const std::string& table);
// The state saved at path; nothing when there is none or it is not a state file.
std::optional<TResumeState> LoadResumeState(const std::string& path);
// Writes a temporary file beside path and renames it over path, so a killed process leaves the old state or
// the new one, never part of one. Throws std::runtime_error when the folder cannot be written.
void SaveResumeState(const std::string& path, const TResumeState& state);
// Removes the state file and the temporary files runs killed during SaveResumeState may have left.
void RemoveResumeState(const std::string& path);
// What keeps saved from describing current's source, as a sentence for the log ("" when nothing does).
std::string ResumeMismatch(const TResumeState& saved, const TResumeState& current);

// A table name as a piece of a file name: characters other than letters, digits, '_', '-', '$', '#' and
// (not leading) '.' become '_', so a quoted table name cannot reach another folder.
std::string TableFileStem(const std::string& table);

}  // namespace xlimport
