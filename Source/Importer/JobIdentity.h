// What names one import job: the workbook file (absolute path, size, modification time), the sheet, the
// target table and the range of worksheet rows. Its key names the job's row in the progress table and its
// files (reject file, resume pointer), so that two imports of different jobs never share either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace xlimport {

struct TImportJob {
  std::string Workbook;       // absolute path
  std::uintmax_t Size = 0;    // bytes
  std::int64_t Modified = 0;  // modification time, nanoseconds since 1970-01-01 UTC
  std::string Sheet;
  std::string Table;
  int FirstRow = 0;  // the range as given: first worksheet row
  int EndRow = 0;    // last worksheet row; 0: to the sheet's end
  // The target database: provider, server and database name ("PostgreSQL|db.example:5432|sales"), so that
  // the same rows imported into same-named tables of two databases are two jobs.
  std::string Target;

  // 32 hexadecimal digits: the start of the SHA-256 of every field above, so the same job gives the same key
  // in every run and on every machine that sees the file at the same path.
  std::string Key() const;
  // "<table stem>.<first 12 digits of the key>": the stem of the job's default file names.
  std::string FileStem() const;
};

// The job as the workbook file is now; nothing when the file cannot be read.
std::optional<TImportJob> DescribeImportJob(const std::string& workbook, const std::string& sheet,
                                            const std::string& table, int firstRow, int endRow,
                                            const std::string& target = {});

}  // namespace xlimport
