// What the importer needs from whoever drives it (the window, the command-line tool, a test).
#pragma once

#include <cstddef>
#include <string>

namespace xlimport {

// Receives the log lines and the busy state. Implementations add the time stamp and show the line.
class IImporterHost {
 public:
  virtual ~IImporterHost() = default;
  virtual void WriteLog(const std::string& message) = 0;
  // true when a long step starts (open a workbook, import rows), false when it ends, also by a failure.
  virtual void SetBusy(bool /*busy*/) {}
  // A workbook being opened needs a password. attempt is 1 for the first question and more after a wrong
  // answer. Fills in the password and returns true, or returns false to give up (the open then fails with
  // the invalid-password error). The password must not be logged or shown.
  virtual bool AskWorkbookPassword(const std::string& /*fileName*/, int /*attempt*/,
                                   std::string& /*password*/) {
    return false;
  }
};

// Progress of an import: Start once with the number of rows, Update after every committed batch with the rows
// committed so far, End once, also after a failure. Update returning false stops the import after that batch.
// An import that reads the sheet while it sends rows may not know the number of rows at Start: it passes its
// best bound (0: none) and calls TotalKnown once the sheet's end has been read, before the last Update.
class IImportProgress {
 public:
  virtual ~IImportProgress() = default;
  virtual void Start(std::size_t totalRows) = 0;
  virtual void TotalKnown(std::size_t /*totalRows*/) {}
  virtual bool Update(std::size_t rowsDone) = 0;
  virtual void End() = 0;
};

}  // namespace xlimport
